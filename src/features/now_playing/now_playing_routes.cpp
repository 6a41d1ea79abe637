#include "features/now_playing/now_playing_routes.h"

namespace pallimor {

std::string_view artworkType(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG")) return "image/png";
    if (bytes.starts_with("GIF8")) return "image/gif";
    if (bytes.starts_with("RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return "image/webp";
    return "image/jpeg";
}

void addNowPlayingRoutes(RouteTable& routes, NowPlaying& music) {
    using Connection = std::shared_ptr<HTTPConnection>;

    routes.add("GET", "/artwork", [&music](const HTTPRequest&, const Connection& connection) {
        auto art = music.artwork();
        if (!art) return connection->respond(404, "no artwork");
        auto type = artworkType(*art);
        connection->respond(200, type, std::move(*art));
    });

    // "ok" whatever the command: an unknown word simply does nothing.
    routes.add("POST", "/media", [&music](const HTTPRequest& request, const Connection& connection) {
        auto command = request.param("cmd");
        if (command == "open")
            music.openPlayer();
        else
            music.control(command);
        connection->respond(200, "ok");
    }, {.maxBody = kSmallForm});
}

}  // namespace pallimor
