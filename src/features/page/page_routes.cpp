#include "features/page/page_feature.h"

#include "core/files.h"
#include "features/offers/camera_frames.h"
#include "http/routes.h"

namespace pallimor {

PageFeature::PageFeature(const FeatureContext& context, std::filesystem::path webRoot)
    : webRoot_(std::move(webRoot)), offers_(context.offers) {}

void PageFeature::addRoutes(RouteTable& routes) {
    auto page = [file = webRoot_ / "index.html"](const HTTPRequest&, const std::shared_ptr<HTTPConnection>& connection) {
        // Read afresh each time, so an updated page shows without a restart.
        connection->respond(200, "text/html; charset=utf-8", readFile(file).value_or(std::string()));
    };
    routes.addPublic("/", page);
    routes.addPublic("/index.html", page);
    // Without a camera relay the camera is never live.
    routes.add("GET", "/info", [camera = offers_.find<CameraFrames>()](const HTTPRequest&,
                                                                       const std::shared_ptr<HTTPConnection>& connection) {
        auto at = camera ? camera->lastFrameAt() : std::nullopt;
        bool live = at && std::chrono::steady_clock::now() - *at < std::chrono::milliseconds(2000);
        connection->respondJSON({{"camera", live}});
    });
}

}  // namespace pallimor
