// Now playing's MPRIS backend on a private session bus, against stand-in players (Python
// with GIO, tests/support/mpris_player.py) that the test starts, changes and ends.
#include "platform/linux/mpris_bus_players.h"
#include "platform/linux/session_bus.h"

#include "eventually.h"
#include "running_program.h"
#include "session_bus.h"

#include "core/files.h"
#include "features/now_playing/now_playing_line.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <fstream>
#include <memory>

namespace pallimor::test {
namespace {

using namespace std::chrono_literals;

// One stand-in player: its state file, its log of methods, and the running script.
class StandInPlayer {
public:
    StandInPlayer(const TempFolder& folder, const std::string& name, const std::string& state) {
        state_ = folder.path() / (name + ".state");
        log_ = folder.path() / (name + ".log");
        set(state);
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("pipe");
        process_.emplace(std::vector<std::string>{"/usr/bin/python3", PALLIMOR_SOURCE_DIR "/tests/support/mpris_player.py",
                                                  name, state_.string(), log_.string()},
                         ready[1]);
        close(ready[1]);
        std::string line;
        char c;
        while (read(ready[0], &c, 1) == 1 && c != '\n') line += c;
        close(ready[0]);
        if (line != "ready") throw std::runtime_error("the stand-in player did not start: " + line);
    }
    void set(const std::string& state) { (void)writeFileAtomically(state_, state); }
    std::string log() const { return readFile(log_).value_or(""); }

private:
    std::filesystem::path state_, log_;
    std::optional<ChildProcess> process_;
};

std::string playing(const std::string& title) {
    return R"({"status": "Playing", "title": ")" + title + R"(", "trackid": "/t/)" + title + R"(", "length": 200000000, "position": 5000000})";
}
std::string paused(const std::string& title) {
    return R"({"status": "Paused", "title": ")" + title + R"(", "trackid": "/t/)" + title + R"(", "length": 200000000, "position": 5000000})";
}

// The title and app the backend shows now; empty when no player has a track.
std::pair<std::string, std::string> shown(MprisBusPlayers& players) {
    auto line = players.poll({});
    auto track = line ? parseNowPlaying(*line) : std::nullopt;
    if (!track) return {};
    return {track->snapshot["title"].get<std::string>(), track->app};
}

TEST(MprisBus, PlayersThatComeChangeAndGoAreFollowedWithoutPolling) {
    TempFolder folder;
    PrivateSessionBus bus;
    GLibLoop glib;
    MprisBusPlayers players(glib, bus.address());
    std::atomic<int> told{0};
    ASSERT_TRUE(players.watch([&] { ++told; }));
    EXPECT_EQ(shown(players), (std::pair<std::string, std::string>{})) << "no player yet";

    // A player that appears after start is seen, and what it changes shows at once.
    auto first = std::make_unique<StandInPlayer>(folder, "vlc", paused("First"));
    ASSERT_TRUE(eventually([&] { return shown(players).first == "First"; }));
    EXPECT_GT(told, 0);
    first->set(paused("Renamed"));
    ASSERT_TRUE(eventually([&] { return shown(players).first == "Renamed"; }, 2s));

    // Two at once: the playing one wins; commands go to the one shown.
    StandInPlayer second(folder, "mpv", playing("Second"));
    ASSERT_TRUE(eventually([&] { return shown(players) == std::pair<std::string, std::string>{"Second", "mpv"}; }));
    players.send("mpv", Transport::next, {});
    players.raise("mpv", {});
    ASSERT_TRUE(eventually([&] { return second.log() == "Next\nRaise\n"; }));
    EXPECT_EQ(first->log(), "");
    second.set(paused("Second"));
    ASSERT_TRUE(eventually([&] { return shown(players).first == "Renamed"; })) << "neither plays: the first listed";

    // A player that quits is gone from the choice.
    first.reset();
    ASSERT_TRUE(eventually([&] { return shown(players).first == "Second"; }));

    // Telling ends, and once watch() has returned no call of the old listener runs.
    players.watch(nullptr);
    const int before = told;
    second.set(playing("Later"));
    ASSERT_TRUE(eventually([&] { return shown(players).first == "Later"; }));
    EXPECT_EQ(told, before);
}

TEST(MprisBus, APlayingTracksPositionMovesBetweenSignals) {
    TempFolder folder;
    PrivateSessionBus bus;
    GLibLoop glib;
    MprisBusPlayers players(glib, bus.address());
    StandInPlayer player(folder, "mpv", playing("Moving"));
    ASSERT_TRUE(eventually([&] { return shown(players).first == "Moving"; }));
    auto position = [&] { return parseNowPlaying(*players.poll({}))->snapshot["position"].get<double>(); };
    const double first = position();
    EXPECT_GE(first, 5.0);
    EXPECT_TRUE(eventually([&] { return position() >= first + 0.5; })) << "the position stood still";
}

// Without a session bus there are simply no players: nothing is started to make one.
TEST(MprisBus, NoSessionBusMeansNoPlayersAndNoBusStarted) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::optional<std::string> savedAddress = saved ? std::optional<std::string>(saved) : std::nullopt;
    std::optional<std::string> savedRuntime = runtime ? std::optional<std::string>(runtime) : std::nullopt;
    TempFolder emptyRuntime;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", emptyRuntime.path().c_str(), 1);
    EXPECT_EQ(sessionBusAddress(), std::nullopt);
    GLibLoop glib;
    MprisBusPlayers players(glib, sessionBusAddress());
    EXPECT_EQ(players.poll({}), std::nullopt);
    players.send("spotify", Transport::playPause, {});  // nothing to send it to: no failure
    if (savedAddress) setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress->c_str(), 1);
    if (savedRuntime) setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace pallimor::test
