#pragma once
// How much artwork the service takes from a player or a download: a cover is at most a
// few hundred kilobytes, so anything near the bound is not one.

#include <chrono>
#include <cstddef>

namespace pallimor {

struct ArtworkLimits {
    size_t maxBytes = size_t(10) << 20;
    std::chrono::milliseconds downloadTimeout{10000};
    // Downloads never connect to this computer (loopback, the "any" address) or a
    // link-local neighbour, redirects included: a player names the URL, and what it
    // fetches is served to the phone. Tests that serve covers on loopback turn it off.
    bool awayFromThisComputer = true;
};

}  // namespace pallimor
