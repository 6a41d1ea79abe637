/*
 * Serves the player's cover art and passes media commands on to it. The picture type is worked out
 * from the leading bytes on each request. The handlers keep `music` by reference and `outcomes` as
 * a plain pointer, so both must outlive the routes.
 */
#include "features/now_playing/now_playing_routes.h"

#include "features/offers/outcome_log.h"

namespace pallimor {

std::string_view artworkType(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG")) return "image/png";
    if (bytes.starts_with("GIF8")) return "image/gif";
    // RIFF opens other formats too, WAV among them, so bytes 8 to 11 decide; the size test keeps
    // substr from throwing on short input.
    if (bytes.starts_with("RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return "image/webp";
    return "image/jpeg";
}

// What "Open player" is logged under: it has no path of its own.
constexpr const char* kOpenPlayerPath = "pallimor:open-player";

void addNowPlayingRoutes(RouteTable& routes, NowPlaying& music, OutcomeLog* outcomes) {
    using Connection = std::shared_ptr<HTTPConnection>;

    routes.add("GET", "/artwork", [&music](const HTTPRequest&, const Connection& connection) {
        auto art = music.artwork();
        if (!art) return connection->respond(404, "no artwork");
        // Taken before the bytes are moved out; it views a literal, so it stays valid afterwards.
        auto type = artworkType(*art);
        connection->respond(200, type, std::move(*art));
    });

    // "ok" whatever the command: an unknown word simply does nothing.
    routes.add("POST", "/media", [&music, outcomes](const HTTPRequest& request, const Connection& connection) {
        auto command = request.param("cmd");
        if (command == "open")
            music.openPlayer([outcomes](Result<void> raised) {
                if (outcomes) outcomes->record(kOpenPlayerPath, raised.ok(), raised ? "Asked the player to come forward" : raised.error().message);
            });
        else
            music.control(command);
        connection->respond(200, "ok");
    }, {.maxBody = kSmallForm});
}

}  // namespace pallimor
