/*
 * Connects the two routes to Stats, which the handlers hold by reference and so must outlive them,
 * as must the now playing source.
 */
#include "features/stats/stats_routes.h"

namespace pallimor {

void addStatsRoutes(RouteTable& routes, Stats& stats, const NowPlayingSource* nowPlaying) {
    routes.add("GET", "/stats", [&stats, nowPlaying](const HTTPRequest&, const std::shared_ptr<HTTPConnection>& connection) {
        // Capturing the shared pointer keeps the connection alive until the snapshot arrives.
        stats.snapshot([connection, nowPlaying](nlohmann::ordered_json snapshot) {
            snapshot["music"] = nowPlaying ? nowPlaying->snapshot() : nlohmann::ordered_json::object();
            connection->respondJSON(snapshot);
        });
    });
    routes.add("POST", "/speedtest", [&stats](const HTTPRequest&, const std::shared_ptr<HTTPConnection>& connection) {
        stats.runSpeedTest();
        connection->respond(200, "ok");
    });
}

}  // namespace pallimor
