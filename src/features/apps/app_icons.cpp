#include "features/apps/app_icons.h"

namespace pallimor {

std::optional<std::string> AppIcons::icon(const std::string& path, int size) {
    {
        std::lock_guard hold(lock_);
        if (auto hit = cache_.find(path); hit != cache_.end()) return hit->second;
    }
    auto png = painter_.paint(path, size);
    if (!png) return std::nullopt;
    std::lock_guard hold(lock_);
    cache_[path] = *png;
    return png;
}

}  // namespace pallimor
