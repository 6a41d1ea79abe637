#include "features/apps/apps_feature.h"

#include "core/files.h"

#include "features/apps/apps_routes.h"

#include <system_error>

namespace pallimor {

namespace {

constexpr int kIconSize = 114;

}  // namespace

AppsFeature::AppsFeature(const FeatureContext& context, AppsBackends backends)
    : mainThread_(context.mainThread),
      say_(context.say),
      launcher_(std::move(backends.launcher)),
      painter_(std::move(backends.icons)),
      catalogue_(std::move(backends.folders), std::move(backends.watch), context.workers),
      grid_(context.configDir / "launcher.json"),
      icons_(*painter_, kIconSize) {}

AppsFeature::~AppsFeature() { stop(); }

void AppsFeature::addRoutes(RouteTable& routes) { addAppRoutes(routes, *this, mainThread_); }

void AppsFeature::start() {
    // A save cut short by a kill leaves its temporary behind for good otherwise.
    removeStaleTemporaries(grid_.file().parent_path(), {grid_.file().filename().string()});
    catalogue_.start();
}

void AppsFeature::stop() { catalogue_.stop(); }

bool AppsFeature::mayLaunch(const std::string& path) const {
    std::error_code error;
    return catalogue()->isKnown(path) && std::filesystem::exists(path, error);
}

std::optional<std::string> AppsFeature::icon(const std::string& path, std::optional<int> size) {
    return icons_.icon(path, size.value_or(kIconSize));
}

void AppsFeature::launch(const std::string& path) const {
    if (auto started = launcher_->launch(path); !started)
        say_("Launch failed for " + path + ": " + started.error().message);
}

}  // namespace pallimor
