#include "features/apps/apps_routes.h"

#include <exception>

namespace pallimor {

namespace {

constexpr int iconSize = 114;

std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string param(const HTTPRequest& request, const char* name) {
    auto params = request.params();
    auto found = params.find(name);
    return found == params.end() ? std::string() : found->second;
}

}  // namespace

void addAppRoutes(RouteTable& routes, Apps& apps, const Launcher& launcher, MainThread& mainThread) {
    using Connection = std::shared_ptr<HTTPConnection>;

    routes.add("GET", "/launcher", [&apps, &launcher](const HTTPRequest&, const Connection& connection) {
        nlohmann::ordered_json answer;
        if (auto selected = launcher.selected())
            answer["selected"] = *selected;
        else
            answer["selected"] = nullptr;
        answer["all"] = toJSON(apps.list());
        connection->respondJSON(answer);
    });

    routes.add("POST", "/launcher", [&launcher](const HTTPRequest& request, const Connection& connection) {
        try {
            size_t saved = launcher.save(nonEmptyLines(param(request, "paths")));
            connection->respondJSON({{"saved", saved}});
        } catch (const std::exception& e) {
            connection->respond(500, e.what());
        }
    });

    routes.add("GET", "/icon", [&apps, &mainThread](const HTTPRequest& request, const Connection& connection) {
        std::string path = param(request, "path");
        if (!apps.isKnown(path)) return connection->respond(404, "unknown app");
        mainThread.post([&apps, path, connection] {
            connection->respond(200, "image/png", apps.icon(path, iconSize).value_or(std::string()));
        });
    });

    routes.add("POST", "/launch", [&apps, &mainThread](const HTTPRequest& request, const Connection& connection) {
        std::string path = param(request, "path");
        if (!apps.isKnown(path)) return connection->respond(404, "unknown app");
        connection->respond(200, "ok");
        mainThread.post([&apps, path] { apps.launch(path); });
    });
}

}  // namespace pallimor
