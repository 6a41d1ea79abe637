#pragma once
// The phone's page and /info: what a phone needs before any other feature answers.

#include "features/feature.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace pallimor {

// When the newest camera picture arrived, if one ever did.
using LastFrameTime = std::function<std::optional<std::chrono::steady_clock::time_point>()>;

class PageFeature final : public Feature {
public:
    // `webRoot` holds index.html, the one file served. `lastFrame` tells /info whether
    // the phone's camera is live; without a camera relay it never is.
    PageFeature(std::filesystem::path webRoot, LastFrameTime lastFrame = nullptr);

    void addRoutes(RouteTable& routes) override;

private:
    std::filesystem::path webRoot_;
    LastFrameTime lastFrame_;
};

}  // namespace pallimor
