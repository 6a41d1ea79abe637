#pragma once
// The one line a player backend prints per poll: nine tab-separated fields (app, state,
// title, artist, album, duration, position, artwork URL, track id), read by position.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace pallimor {

struct NowPlayingLine {
    // "app", "playing", "title", "artist", "album", "duration", "position", "id"; the
    // caller adds "hasArt".
    nlohmann::ordered_json snapshot;
    std::string app;
    std::string artURL;  // only used to fetch the artwork
    std::string id;
};

// Nothing when the text is blank, not UTF-8 or has fewer than nine fields; fields past the
// ninth are ignored, so a tab inside a title shifts the later ones.
std::optional<NowPlayingLine> parseNowPlaying(std::string_view text);

// Seconds as a player prints them: a decimal comma counts as a point; anything that is not
// wholly a number is 0.
double parseSeconds(std::string_view text);

}  // namespace pallimor
