/*
 * Ties the catalogue, the saved grid, the icon cache and the launcher together behind the calls
 * the routes make. addRoutes looks up the deck's actions and the outcome log; either may be
 * absent, so their pointers are tested before use here. Questions about a path go to the current
 * catalogue and to the actions.
 */
#include "features/apps/apps_feature.h"

#include "core/files.h"

#include "features/apps/apps_routes.h"

#include <system_error>

namespace pallimor {

namespace {

// Used both as the size drawn when none is asked for and as the one icons_ keeps for good, so
// default pictures never count against its budget.
constexpr int kIconSize = 114;

}  // namespace

// icons_ holds a reference to *painter_, so painter_ must stay declared before icons_ in the
// class.
AppsFeature::AppsFeature(const FeatureContext& context, AppsBackends backends)
    : mainThread_(context.mainThread),
      offers_(context.offers),
      say_(context.say),
      launcher_(std::move(backends.launcher)),
      painter_(std::move(backends.icons)),
      catalogue_(std::move(backends.folders), std::move(backends.watch), context.workers),
      grid_(context.configDir / "launcher.json"),
      icons_(*painter_, kIconSize) {}

AppsFeature::~AppsFeature() { stop(); }

void AppsFeature::addRoutes(RouteTable& routes) {
    actions_ = offers_.find<DeckActions>();
    outcomes_ = offers_.find<OutcomeLog>();
    addAppRoutes(routes, *this, mainThread_);
}

void AppsFeature::start() {
    // A save cut short by a kill leaves its temporary behind for good otherwise.
    removeStaleTemporaries(grid_.file().parent_path(), {grid_.file().filename().string()});
    catalogue_.start();
}

void AppsFeature::stop() { catalogue_.stop(); }

nlohmann::ordered_json AppsFeature::listJSON() const {
    auto all = catalogue()->toJSON();
    if (actions_)
        for (const auto& action : actions_->list()) all.push_back({{"name", action.name}, {"path", action.path}});
    return all;
}

bool AppsFeature::isKnown(const std::string& path) const { return catalogue()->isKnown(path) || isAction(path); }

bool AppsFeature::mayLaunch(const std::string& path) const {
    if (isAction(path)) return true;
    // With an error code, exists reports a check that fails as "not there" instead of throwing.
    std::error_code error;
    return catalogue()->isKnown(path) && std::filesystem::exists(path, error);
}

std::optional<std::string> AppsFeature::icon(const std::string& path, std::optional<int> size) {
    std::optional<std::string> themed;
    // An app's own path wins over an action with the same one.
    if (actions_ && !catalogue()->isKnown(path))
        for (const auto& action : actions_->list())
            if (action.path == path && !action.themeIcon.empty()) themed = action.themeIcon;
    return icons_.icon(path, size.value_or(kIconSize), themed);
}

void AppsFeature::launch(const std::string& path) const {
    auto started = launcher_->launch(path);
    if (!started) say_("Launch failed for " + path + ": " + started.error().message);
    if (outcomes_) outcomes_->record(path, started.ok(), started ? "Opened" : started.error().message);
}

}  // namespace pallimor
