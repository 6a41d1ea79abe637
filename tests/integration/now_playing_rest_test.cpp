// Now playing at rest, with a real player (mpv with its MPRIS plugin on a private session
// bus): once nobody has asked for a while, the player's changes cost no work until the next
// request, which is answered as the player is then and brings the new track's cover.
#include "features/now_playing/now_playing.h"
#include "platform/linux/mpris_bus_players.h"

#include "core/text.h"
#include "features/now_playing/now_playing_line.h"
#include "core/tool_runner.h"
#include "eventually.h"
#include "running_program.h"
#include "session_bus.h"
#include "shared_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

namespace pallimor::test {
namespace {

using namespace std::chrono_literals;

// Where Debian's mpv-mpris package puts the plugin.
constexpr const char* kMprisPlugin = "/usr/lib/mpv-mpris/mpris.so";

std::string tool(const std::vector<std::string>& arguments) {
    auto run = runTool({.program = arguments.front(), .arguments = {arguments.begin() + 1, arguments.end()},
                        .timeout = std::chrono::seconds(10)});
    return run.succeeded() ? trimmed(run.text) : std::string();
}

void tellMpv(const std::string& method) {
    tool({"dbus-send", "--session", "--type=method_call", "--dest=org.mpris.MediaPlayer2.mpv", "/org/mpris/MediaPlayer2",
          "org.mpris.MediaPlayer2.Player." + method});
}

// The real backend, with the reads that the music queue makes of it counted (the test's
// own reads, through the snapshot, are not) and its telling of changes counted.
class CountedPlayers final : public PlayerBackend {
public:
    explicit CountedPlayers(std::unique_ptr<MprisBusPlayers> real) : real_(std::move(real)) {}
    std::atomic<int> queueReads{0}, told{0};

    bool watch(std::function<void()> onChange) override {
        if (!onChange) return real_->watch(nullptr);
        return real_->watch([this, onChange = std::move(onChange)] {
            onChange();
            ++told;
        });
    }
    std::optional<std::string> poll(std::stop_token stop) override {
        if (std::this_thread::get_id() != testThread_) ++queueReads;
        return real_->poll(stop);
    }
    void send(const std::string& app, Transport command, std::stop_token stop) override { real_->send(app, command, stop); }
    void raise(const std::string& app, std::stop_token stop) override { real_->raise(app, stop); }
    std::optional<std::string> artworkDownload(const std::string& app, const std::string& url) override {
        return real_->artworkDownload(app, url);
    }
    bool keepsDownload(std::string_view bytes) const override { return real_->keepsDownload(bytes); }
    std::optional<std::string> localArtwork(const std::string& app, const std::string& url, std::stop_token stop) override {
        return real_->localArtwork(app, url, stop);
    }
    MprisBusPlayers& real() { return *real_; }

private:
    const std::unique_ptr<MprisBusPlayers> real_;
    const std::thread::id testThread_ = std::this_thread::get_id();
};

std::string title(const nlohmann::ordered_json& snapshot) { return snapshot.value("title", ""); }

TEST(NowPlayingAtRest, ChangesWaitForTheNextRequestWhichIsCurrent) {
    // Two tracks, each in a folder of its own with its cover beside it (the plugin offers
    // it as the track's artwork).
    TempFolder media;
    std::vector<std::string> playlist;
    for (std::string name : {"First", "Second"}) {
        auto folder = media.path() / name;
        std::filesystem::create_directory(folder);
        auto track = folder / "track.ogg";
        ASSERT_EQ(tool({"sox", "-n", "-r", "8000", "-c", "1", "--comment", "TITLE=" + name, track.string(), "synth", "600", "sine", "440"}), "");
        std::ofstream(folder / "cover.jpg", std::ios::binary) << std::string("\xFF\xD8\xFF\xE0", 4) + name + " cover";
        playlist.push_back(track.string());
    }
    PrivateSessionBus bus;
    ChildProcess player({"mpv", "--no-config", "--script=" + std::string(kMprisPlugin), "--ao=null", "--vo=null",
                         "--no-terminal", "--loop-playlist=inf", playlist[0], playlist[1]});

    // One worker thread: what the music queue was handed runs before what is handed after it.
    WorkerPool pool("rest", sharedThreads().network(), WorkerLimits{.mostThreads = 1});
    auto settled = [&pool] {
        std::promise<void> done;
        pool.submit([&done] { done.set_value(); });
        done.get_future().wait();
    };
    GLibLoop glib;
    auto counted = std::make_unique<CountedPlayers>(std::make_unique<MprisBusPlayers>(glib, bus.address()));
    CountedPlayers& players = *counted;
    const auto unwatchedAfter = 300ms;
    NowPlaying music(std::move(counted), pool, NowPlayingConfig{.unwatchedAfter = unwatchedAfter});
    // What the backend itself holds now, as the snapshot's keys.
    auto held = [&players] {
        auto line = players.real().poll({});
        auto track = line ? parseNowPlaying(*line) : std::nullopt;
        return track ? track->snapshot : nlohmann::ordered_json::object();
    };
    ASSERT_TRUE(eventually([&] { return title(held()) == "First"; }, 15s)) << "mpv is not on the bus";
    music.start();

    // The first request reads the player and fetches the cover.
    EXPECT_EQ(title(music.snapshot()), "First");
    ASSERT_TRUE(eventually([&] { return music.artwork().value_or("").find("First cover") != std::string::npos; }));
    const int readsWhileAsked = players.queueReads;
    EXPECT_GE(readsWhileAsked, 1);

    // Nobody asks for a while; then the player moves to the next track and pauses.
    auto lastAsked = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() > lastAsked + 2 * unwatchedAfter; }));
    const int toldBefore = players.told;
    tellMpv("Next");
    ASSERT_TRUE(eventually([&] { return title(held()) == "Second"; }));
    tellMpv("Pause");
    ASSERT_TRUE(eventually([&] { return held().value("playing", true) == false; }));
    ASSERT_GT(players.told, toldBefore) << "the player's changes reached the backend";
    settled();
    // (Nor a cover: the artwork is fetched by the read. Asking for it here would be a request.)
    EXPECT_EQ(players.queueReads, readsWhileAsked) << "a change while nobody looks costs no read";

    // The first request after it shows the player as it is now, and the new cover follows.
    EXPECT_FALSE(music.playing());
    auto now = music.snapshot();
    EXPECT_EQ(title(now), "Second");
    EXPECT_EQ(now["playing"], false);
    EXPECT_TRUE(eventually([&] { return music.artwork().value_or("").find("Second cover") != std::string::npos; }));
    EXPECT_TRUE(eventually([&] { return music.snapshot().value("hasArt", false); }));

    // While requests come, a change is read as it is told, with no request for it.
    const int readsNow = players.queueReads;
    tellMpv("Play");
    EXPECT_TRUE(eventually([&] { return players.queueReads > readsNow; }));
    music.stop();
}

}  // namespace
}  // namespace pallimor::test
