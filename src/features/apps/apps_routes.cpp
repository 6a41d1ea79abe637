/*
 * Connects four HTTP routes to AppsFeature. Paths sent to the icon and launch routes are checked
 * before anything is drawn or started. The launcher routes finish within their handlers, while
 * drawing an icon and starting an app are posted to the main thread. The handlers keep references
 * to apps and mainThread, so both must outlive the routes and any task still posted.
 */
#include "features/apps/apps_routes.h"

#include "core/text.h"
#include "features/apps/apps_feature.h"

namespace pallimor {

namespace {

std::vector<std::string> nonEmptyLines(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view line : lines(text))
        if (!line.empty()) out.emplace_back(line);
    return out;
}

}  // namespace

void addAppRoutes(RouteTable& routes, AppsFeature& apps, MainThread& mainThread) {
    using Connection = std::shared_ptr<HTTPConnection>;

    routes.add("GET", "/launcher", [&apps](const HTTPRequest&, const Connection& connection) {
        nlohmann::ordered_json answer;
        if (auto selected = apps.grid().selected())
            answer["selected"] = *selected;
        else
            answer["selected"] = nullptr;
        answer["all"] = apps.listJSON();
        connection->respondJSON(answer);
    });

    routes.add("POST", "/launcher", [&apps](const HTTPRequest& request, const Connection& connection) {
        // The test handed to save accepts deck actions as well as apps.
        auto saved = apps.grid().save(nonEmptyLines(request.param("paths")),
                                      [&apps](const std::string& path) { return apps.isKnown(path); });
        if (!saved) return connection->respond(500, saved.error().message);
        connection->respondJSON({{"saved", *saved}});
    }, {.maxBody = size_t(1) << 20});  // the grid's paths, one a line

    routes.add("GET", "/icon", [&apps, &mainThread](const HTTPRequest& request, const Connection& connection) {
        std::string path = request.param("path");
        if (!apps.isKnown(path)) return connection->respond(404, "unknown app");
        // Optional: keys drawn large on a sharp screen ask for a bigger picture.
        std::optional<int> size;
        if (std::string text = request.param("size"); !text.empty()) {
            // "100" becomes 128, while "big" is answered with 400.
            size = requestedIconSize(text);
            if (!size) return connection->respond(400, "bad size");
        }
        // The task runs after this handler has returned, so it takes copies of path and size and
        // shares the connection to keep it alive until the answer.
        mainThread.post([&apps, path, size, connection] {
            connection->respond(200, "image/png", apps.icon(path, size).value_or(std::string()));
        });
    });

    routes.add("POST", "/launch", [&apps, &mainThread](const HTTPRequest& request, const Connection& connection) {
        std::string path = request.param("path");
        if (!apps.mayLaunch(path)) return connection->respond(404, "unknown app");
        // The answer goes out before the start is tried, so "ok" means accepted; a failed start
        // shows up in the outcome log when there is one.
        connection->respond(200, "ok");
        // Actions have queues of their own; only applications start from the main thread.
        if (apps.isAction(path)) return apps.runAction(path);
        mainThread.post([&apps, path] { apps.launch(path); });
    }, {.maxBody = kSmallForm});
}

}  // namespace pallimor
