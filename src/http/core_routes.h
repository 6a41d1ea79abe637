#pragma once
// The routes every build has: the phone page and /info.

#include "http/routes.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace pallimor {

// When the newest camera picture arrived, if one ever did.
using LastFrameTime = std::function<std::optional<std::chrono::steady_clock::time_point>()>;

void addCoreRoutes(RouteTable& routes, const std::filesystem::path& webRoot, LastFrameTime lastFrame);

}  // namespace pallimor
