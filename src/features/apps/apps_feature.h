#pragma once
// The app launcher behind the phone's Apps view: the catalogue of installed applications,
// the saved grid, icons and launching. Routes: GET/POST /launcher, GET /icon, POST /launch.

#include "core/console.h"
#include "core/main_thread.h"
#include "features/apps/app_icons.h"
#include "features/apps/apps_backends.h"
#include "features/apps/saved_grid.h"
#include "features/apps/watched_catalogue.h"
#include "features/feature.h"

namespace pallimor {

class AppsFeature final : public Feature {
public:
    AppsFeature(const FeatureContext& context, AppsBackends backends);
    ~AppsFeature() override;

    void addRoutes(RouteTable& routes) override;
    // Watches the application folders and scans them once.
    void start() override;
    void stop() override;

    // What the routes ask for; safe from any thread unless marked.
    std::shared_ptr<const Catalogue> catalogue() const { return catalogue_.current(); }
    const SavedGrid& grid() const { return grid_; }
    // Known to the current catalogue and still there: the catalogue hears of a removal a
    // moment after the file system has it, and launching must never act on a stale entry.
    bool mayLaunch(const std::string& path) const;
    // Main thread, with paths the catalogue knows; without a size, the one the page always had.
    std::optional<std::string> icon(const std::string& path, std::optional<int> size = std::nullopt);
    // Main thread, with paths mayLaunch accepted. A failure goes to the console.
    void launch(const std::string& path) const;

private:
    MainThread& mainThread_;
    ConsoleLine say_;
    std::unique_ptr<AppLauncher> launcher_;
    std::unique_ptr<AppIconPainter> painter_;
    WatchedCatalogue catalogue_;
    SavedGrid grid_;
    AppIcons icons_;
};

}  // namespace pallimor
