#include "features/apps/watched_catalogue.h"

namespace pallimor {

void WatchedCatalogue::start() {
    std::vector<std::filesystem::path> paths;
    for (const auto& folder : folders_) paths.push_back(folder->path());
    // Watch first: a change during the first scan then leads to another one.
    if (watch_) watching_ = watch_(paths, [this] { queue_.post([this] { rescan(); }); });
    queue_.runAndWait([this] { rescan(); });
}

void WatchedCatalogue::stop() {
    watching_.reset();
    queue_.stop();
}

std::shared_ptr<const Catalogue> WatchedCatalogue::current() const {
    std::lock_guard hold(mutex_);
    return current_;
}

void WatchedCatalogue::rescan() {
    auto fresh = std::make_shared<const Catalogue>(Catalogue::scan(folders_));
    std::lock_guard hold(mutex_);
    current_ = std::move(fresh);
}

}  // namespace pallimor
