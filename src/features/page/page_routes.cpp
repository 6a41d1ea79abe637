#include "features/page/page_feature.h"

#include "core/files.h"
#include "http/routes.h"

namespace pallimor {

PageFeature::PageFeature(std::filesystem::path webRoot, LastFrameTime lastFrame)
    : webRoot_(std::move(webRoot)), lastFrame_(std::move(lastFrame)) {}

void PageFeature::addRoutes(RouteTable& routes) {
    auto page = [file = webRoot_ / "index.html"](const HTTPRequest&, const std::shared_ptr<HTTPConnection>& connection) {
        // Read afresh each time, so an updated page shows without a restart.
        connection->respond(200, "text/html; charset=utf-8", readFile(file).value_or(std::string()));
    };
    routes.addPublic("/", page);
    routes.addPublic("/index.html", page);
    routes.add("GET", "/info", [lastFrame = lastFrame_](const HTTPRequest&, const std::shared_ptr<HTTPConnection>& connection) {
        auto at = lastFrame ? lastFrame() : std::nullopt;
        bool live = at && std::chrono::steady_clock::now() - *at < std::chrono::milliseconds(2000);
        connection->respondJSON({{"camera", live}});
    });
}

}  // namespace pallimor
