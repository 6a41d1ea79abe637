#include "features/stats/stats_routes.h"

namespace pallimor {

void addStatsRoutes(RouteTable& routes, Stats& stats) {
    routes.add("GET", "/stats", [&stats](const HTTPRequest&, const std::shared_ptr<HTTPConnection>& connection) {
        stats.snapshot([connection](nlohmann::ordered_json snapshot) {
            snapshot["music"] = nlohmann::ordered_json::object();  // filled once now playing exists
            connection->respondJSON(snapshot);
        });
    });
    routes.add("POST", "/speedtest", [&stats](const HTTPRequest&, const std::shared_ptr<HTTPConnection>& connection) {
        stats.runSpeedTest();
        connection->respond(200, "ok");
    });
}

}  // namespace pallimor
