/*
 * Registers one shared page handler under two public paths, and a coded GET /info that tells
 * whether a camera picture came within the last two seconds.
 */
#include "http/core_routes.h"

#include "core/files.h"

namespace pallimor {

void addCoreRoutes(RouteTable& routes, const std::filesystem::path& webRoot, LastFrameTime lastFrame) {
    auto page = [file = webRoot / "index.html"](const HTTPRequest&, const std::shared_ptr<HTTPConnection>& connection) {
        // Read afresh each time, so an updated page shows without a restart.
        connection->respond(200, "text/html; charset=utf-8", readFile(file).value_or(std::string()));
    };
    routes.addPublic("/", page);
    routes.addPublic("/index.html", page);
    routes.add("GET", "/info", [lastFrame = std::move(lastFrame)](const HTTPRequest&, const std::shared_ptr<HTTPConnection>& connection) {
        auto at = lastFrame();
        // `at` is tested first, as there may be no picture yet; one 1999 ms old is live, one 2000
        // ms old is not.
        bool live = at && std::chrono::steady_clock::now() - *at < std::chrono::milliseconds(2000);
        connection->respondJSON({{"camera", live}});
    });
}

}  // namespace pallimor
