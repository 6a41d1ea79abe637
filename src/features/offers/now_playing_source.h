#pragma once
// Offered by now playing: what the computer's player plays, for GET /stats's "music" key.

#include <nlohmann/json.hpp>

namespace pallimor {

class NowPlayingSource {
public:
    virtual ~NowPlayingSource() = default;
    // {} when no player answered, else the nine keys. Safe from any thread.
    virtual nlohmann::ordered_json snapshot() const = 0;
};

}  // namespace pallimor
