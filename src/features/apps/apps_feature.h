#pragma once
// The app launcher behind the phone's Apps view: the catalogue of installed applications,
// the saved grid, icons and launching. Routes: GET/POST /launcher, GET /icon, POST /launch.
// The deck's actions (when offered) are listed after the apps, as records of the same two
// keys, and are guarded, drawn and launched through the same routes.

#include "core/console.h"
#include "core/main_thread.h"
#include "features/apps/app_icons.h"
#include "features/apps/apps_backends.h"
#include "features/apps/saved_grid.h"
#include "features/apps/watched_catalogue.h"
#include "features/feature.h"
#include "features/offers/deck_actions.h"
#include "features/offers/outcome_log.h"

namespace pallimor {

class AppsFeature final : public Feature {
public:
    AppsFeature(const FeatureContext& context, AppsBackends backends);
    ~AppsFeature() override;

    // Finds the deck's actions and the outcome log, when offered, then adds the routes.
    void addRoutes(RouteTable& routes) override;
    // Watches the application folders and scans them once.
    void start() override;
    void stop() override;

    // What the routes ask for; safe from any thread unless marked.
    std::shared_ptr<const Catalogue> catalogue() const { return catalogue_.current(); }
    const SavedGrid& grid() const { return grid_; }
    // The apps, then the actions: [{"name", "path"}, …].
    nlohmann::ordered_json listJSON() const;
    // An app of the current catalogue or an action: what the phone may see and launch.
    bool isKnown(const std::string& path) const;
    bool isAction(const std::string& path) const { return actions_ && actions_->isKnown(path); }
    // An action, or an app known to the current catalogue and still there: the catalogue
    // hears of a removal a moment after the file system has it, and launching must never
    // act on a stale entry.
    bool mayLaunch(const std::string& path) const;
    // Main thread, with known paths; without a size, the one the page always had.
    std::optional<std::string> icon(const std::string& path, std::optional<int> size = std::nullopt);
    // Main thread, with app paths mayLaunch accepted. The outcome goes to the outcome log, a
    // failure to the console too.
    void launch(const std::string& path) const;
    // Any thread, with action paths: queued, and its outcome logged when it has run.
    void runAction(const std::string& path) const { actions_->run(path); }

private:
    MainThread& mainThread_;
    Offers& offers_;
    DeckActions* actions_ = nullptr;   // found in addRoutes; none: apps only
    OutcomeLog* outcomes_ = nullptr;
    ConsoleLine say_;
    std::unique_ptr<AppLauncher> launcher_;
    std::unique_ptr<AppIconPainter> painter_;
    WatchedCatalogue catalogue_;
    SavedGrid grid_;
    AppIcons icons_;
};

}  // namespace pallimor
