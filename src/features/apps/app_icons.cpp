#include "features/apps/app_icons.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace pallimor {

std::optional<int> requestedIconSize(std::string_view text) {
    // Steps about 1.5× apart: a key shown at any size gets a picture at most that much larger.
    static constexpr std::array kSteps{32, 48, 64, 96, 128, 192, 256, 384, 512};
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size())
        return std::nullopt;
    if (error == std::errc::result_out_of_range) value = text.front() == '-' ? 0 : kSteps.back();
    for (int step : kSteps)
        if (value <= step) return step;
    return kSteps.back();
}

std::optional<std::string> AppIcons::icon(const std::string& path, int size, const std::optional<std::string>& themed) {
    auto key = std::make_pair(path, size);
    // An entry edited since its picture was drawn (a new Icon=) is drawn again.
    std::error_code error;
    const auto changed = std::filesystem::last_write_time(path, error);
    {
        std::lock_guard hold(lock_);
        if (auto hit = cache_.find(key); hit != cache_.end() && hit->second.changed == changed) return hit->second.png;
    }
    auto png = themed ? painter_.paintThemed(*themed, size) : painter_.paint(path, size);
    if (!png) return std::nullopt;
    std::lock_guard hold(lock_);
    if (size != keptSize_) {
        if (auto old = cache_.find(key); old != cache_.end()) otherBytes_ -= old->second.png.size();
        if (otherBytes_ + png->size() > budgetBytes_) {
            // Rarely reached (a phone asks for one or two sizes): start over rather than track use.
            std::erase_if(cache_, [this](const auto& entry) { return entry.first.second != keptSize_; });
            otherBytes_ = 0;
        }
        otherBytes_ += png->size();
    }
    cache_[key] = {*png, changed};
    return png;
}

}  // namespace pallimor
