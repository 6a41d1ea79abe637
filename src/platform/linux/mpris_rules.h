#pragma once
// What now playing makes of MPRIS players, whatever carries their state: which player is
// shown, the nine fields it is shown as (those the AppleScript backend prints, so one
// parser serves both), and which of its artwork is taken.

#include "features/now_playing/artwork_limits.h"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GVariant GVariant;

namespace pallimor {

// One player's state.
struct MprisPlayer {
    std::string name;      // "spotify", "mpv", "chromium": its bus name's first part
    std::string instance;  // its bus name's tail: "chromium.instance87774"
    std::string status;    // "Playing", "Paused", "Stopped"
    std::string title, artist, album;
    std::string length;    // microseconds; empty when the player gives none
    std::string position;  // microseconds
    std::string artURL;
    std::string trackID;
};

// Where a player's track is: the position it last told, when, and how fast it moves.
struct PlayerMotion {
    int64_t position = 0;  // microseconds at `at`
    std::chrono::steady_clock::time_point at{};
    double rate = 1.0;
};

// Takes what a player's properties (an a{sv} of org.mpris.MediaPlayer2.Player: its status,
// metadata, position and rate) say, as of `now`; a new status or rate moves the position
// on from where it was. Values of another type than MPRIS gives them are passed over.
void applyPlayerProperties(MprisPlayer& player, PlayerMotion& motion, GVariant* properties,
                           std::chrono::steady_clock::time_point now);
// The position at `now`: moved on by the rate while playing, never past the length.
int64_t positionAt(const MprisPlayer& player, const PlayerMotion& motion, std::chrono::steady_clock::time_point now);

// Of the players with a track: a playing one wins; else Spotify; else the first listed.
// Nothing when none has a track.
const MprisPlayer* choosePlayer(const std::vector<MprisPlayer>& players);
// The nine tab-separated fields, with tabs and line ends inside values made spaces.
std::string nowPlayingFields(const MprisPlayer& player);

// Which artwork a player's URL gives: http(s) URLs are downloaded (and kept only when
// they are pictures), file:// URLs read when they are pictures within the bound.
class MprisArtwork {
public:
    explicit MprisArtwork(ArtworkLimits limits = {}) : limits_(limits) {}
    std::optional<std::string> download(const std::string& url) const;
    // Only a picture: any program on the session bus can name any URL as its art.
    bool keepsDownload(std::string_view bytes) const;
    std::optional<std::string> local(const std::string& url) const;

private:
    ArtworkLimits limits_;
};

}  // namespace pallimor
