#pragma once
// App icons with their cache: each path's picture is drawn once per size until its entry
// changes, within a bound for the sizes the phone may ask for.

#include "features/apps/app_launcher.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pallimor {

// A size asked for in a request ("size" of GET /icon): whole pixels, clamped to 32..512 and
// rounded up to the next of a few steps, so a caller cannot make the service draw and keep
// every size in between. Nothing when the text is not a whole number.
std::optional<int> requestedIconSize(std::string_view text);

class AppIcons {
public:
    // Pictures of sizes other than `keptSize` are dropped together once they hold more than
    // `budgetBytes`; those of `keptSize` (the answer without a size) are kept for good.
    AppIcons(const AppIconPainter& painter, int keptSize, std::size_t budgetBytes = std::size_t(24) << 20)
        : painter_(painter), keptSize_(keptSize), budgetBytes_(budgetBytes) {}

    // Main thread, with catalogue paths only. A size × size PNG, cached by path and size
    // while the entry's file is unchanged; a failed drawing is not cached. With `themed`, that icon of the theme is drawn for
    // the path (an action's) instead of the path's own.
    std::optional<std::string> icon(const std::string& path, int size, const std::optional<std::string>& themed = std::nullopt);

private:
    const AppIconPainter& painter_;
    const int keptSize_;
    const std::size_t budgetBytes_;
    std::mutex lock_;  // guards cache_ and otherBytes_, never held while drawing
    struct Drawn {
        std::string png;
        std::filesystem::file_time_type changed;  // the entry's, when drawn
    };
    std::map<std::pair<std::string, int>, Drawn> cache_;
    std::size_t otherBytes_ = 0;
};

}  // namespace pallimor
