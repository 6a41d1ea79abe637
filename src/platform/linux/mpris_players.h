#pragma once
// Now playing through MPRIS: one playerctl run per poll lists every player's state and
// track, and this side picks the player and prints the same nine fields as the AppleScript
// backend, so one parser serves both.

#include "features/now_playing/artwork_limits.h"
#include "features/now_playing/player_backend.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pallimor {

// One player as playerctl prints it.
struct MprisPlayer {
    std::string name;      // "spotify", "mpv", "chromium"
    std::string instance;  // its bus name's tail: "chromium.instance87774"
    std::string status;    // "Playing", "Paused", "Stopped"
    std::string title, artist, album;
    std::string length;    // microseconds; empty when the player gives none
    std::string position;  // microseconds
    std::string artURL;
    std::string trackID;
};

// The playerctl arguments whose output readPlayerctlRecords reads.
std::vector<std::string> playerctlPollArguments();
// Each complete record; a record that does not have every field is left out.
std::vector<MprisPlayer> readPlayerctlRecords(std::string_view output);
// Of the players with a track: a playing one wins; else Spotify; else the first listed.
// Nothing when none has a track.
const MprisPlayer* choosePlayer(const std::vector<MprisPlayer>& players);
// The nine tab-separated fields, with tabs and line ends inside values made spaces.
std::string nowPlayingFields(const MprisPlayer& player);

class MprisPlayers final : public PlayerBackend {
public:
    // Tool names are looked up on PATH.
    MprisPlayers(std::string playerctl, std::string dbusSend, ArtworkLimits limits = {});

    std::optional<std::string> poll(std::stop_token stop) override;
    void send(const std::string& app, Transport command, std::stop_token stop) override;
    void raise(const std::string& app, std::stop_token stop) override;
    std::optional<std::string> artworkDownload(const std::string& app, const std::string& url) override;
    // Only a picture: any program on the session bus can name any URL as its art.
    bool keepsDownload(std::string_view bytes) const override;
    std::optional<std::string> localArtwork(const std::string& app, const std::string& url, std::stop_token stop) override;

private:
    std::string instanceFor(const std::string& app) const;

    const std::string playerctl_;
    const std::string dbusSend_;
    const ArtworkLimits limits_;
    mutable std::mutex lock_;  // the last poll's player: polls and raise run on different threads
    std::string chosenName_;
    std::string chosenInstance_;
};

}  // namespace pallimor
