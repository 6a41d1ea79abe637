#pragma once
// App icons with their cache: each path's picture is drawn once for the life of the service.

#include "features/apps/app_launcher.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace pallimor {

class AppIcons {
public:
    explicit AppIcons(const AppIconPainter& painter) : painter_(painter) {}

    // Main thread, with catalogue paths only. A size × size PNG, cached by path (a second
    // call returns the first bytes whatever the size); a failed drawing is not cached.
    std::optional<std::string> icon(const std::string& path, int size);

private:
    const AppIconPainter& painter_;
    std::mutex lock_;  // guards cache_, never held while drawing
    std::map<std::string, std::string> cache_;
};

}  // namespace pallimor
