#pragma once
// How much artwork the service takes from a player or a download: a cover is at most a
// few hundred kilobytes, so anything near the bound is not one.

#include <chrono>
#include <cstddef>

namespace pallimor {

struct ArtworkLimits {
    size_t maxBytes = size_t(10) << 20;
    std::chrono::milliseconds downloadTimeout{10000};
};

}  // namespace pallimor
