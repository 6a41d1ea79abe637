// Now playing on the running program with a real MPRIS player: mpv with its MPRIS plugin on
// a private session bus, playing a short tagged file made by sox; its state checked with dbus-send.
#include "core/files.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "eventually.h"
#include "running_program.h"
#include "session_bus.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>

namespace pallimor::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Where Debian's mpv-mpris package puts the plugin.
constexpr const char* kMprisPlugin = "/usr/lib/mpv-mpris/mpris.so";

std::string tool(const std::vector<std::string>& arguments) {
    auto run = runTool({.program = arguments.front(), .arguments = {arguments.begin() + 1, arguments.end()},
                        .timeout = std::chrono::seconds(10)});
    return run.succeeded() ? trimmed(run.text) : std::string();
}

// mpv's playback status as the bus gives it: "Playing", "Paused", or empty while it is not there.
std::string mpvStatus() {
    auto reply = tool({"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.mpv",
                       "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Get",
                       "string:org.mpris.MediaPlayer2.Player", "string:PlaybackStatus"});
    auto quote = reply.find('"');
    return quote == std::string::npos ? std::string() : reply.substr(quote + 1, reply.rfind('"') - quote - 1);
}

Json music(const RunningProgram& program) {
    auto reply = httpGet(program.port(), "/stats?k=" + program.accessCode());
    auto stats = Json::parse(reply.body, nullptr, false);
    return stats.is_object() ? stats["music"] : Json();
}

// The music part of /stats once `done` holds for it (the program asks the player every
// 2 s), or the last one seen.
Json waitForMusic(const RunningProgram& program, const std::function<bool(const Json&)>& done) {
    Json latest;
    eventually([&] { return done(latest = music(program)); }, 20s);
    return latest;
}

TEST(MusicProgram, ShowsAndControlsARealMprisPlayer) {
    TempFolder media;
    auto track = media.path() / "track.ogg";
    // A tab in the title: the player sends it as is, and it must not move the other fields.
    ASSERT_EQ(tool({"sox", "-n", "-r", "44100", "-c", "2", "--comment", "TITLE=Fixture\tSong", "--add-comment",
                    "ARTIST=Fixture Artist", "--add-comment", "ALBUM=Fixture Album", track.string(), "synth", "30",
                    "sine", "440"}),
              "");
    ASSERT_TRUE(std::filesystem::exists(track)) << "sox made no file";
    // The plugin offers a cover.jpg beside the file as the track's artwork (a file:// URL).
    const std::string cover = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + "fixture cover";
    std::ofstream(media.path() / "cover.jpg", std::ios::binary) << cover;

    PrivateSessionBus bus;
    ChildProcess player({"mpv", "--no-config", "--script=" + std::string(kMprisPlugin), "--ao=null", "--vo=null",
                         "--no-terminal", "--loop-file=inf", track.string()});
    ASSERT_TRUE(eventually([] { return mpvStatus() == "Playing"; }, 15s)) << "mpv did not appear on the bus";

    RunningProgram program;
    // The player first names the file, and its tags and exact length a moment later.
    auto playing = waitForMusic(program, [](const Json& m) {
        return m.value("title", "") == "Fixture Song" && m.value("hasArt", false) &&
               std::abs(m.value("duration", 0.0) - 30.0) < 0.1;
    });
    EXPECT_EQ(playing["app"], "mpv");
    EXPECT_EQ(playing["playing"], true);
    EXPECT_EQ(playing["title"], "Fixture Song");
    EXPECT_EQ(playing["artist"], "Fixture Artist");
    EXPECT_EQ(playing["album"], "Fixture Album");
    EXPECT_NEAR(playing["duration"].get<double>(), 30.0, 0.1);
    EXPECT_GE(playing["position"].get<double>(), 0.0);
    EXPECT_TRUE(playing["id"].is_string());
    ASSERT_EQ(playing["hasArt"], true);

    auto artwork = httpGet(program.port(), "/artwork?k=" + program.accessCode());
    EXPECT_EQ(artwork.status, 200);
    EXPECT_EQ(artwork.headers["content-type"], "image/jpeg");
    EXPECT_EQ(artwork.body, cover);

    auto pause = httpPost(program.port(), "/media?k=" + program.accessCode(), "cmd=playpause");
    EXPECT_EQ(pause.status, 200);
    EXPECT_EQ(pause.body, "ok");
    auto paused = waitForMusic(program, [](const Json& m) { return m.value("playing", true) == false; });
    EXPECT_EQ(paused["playing"], false);
    EXPECT_EQ(mpvStatus(), "Paused");
    EXPECT_EQ(paused["title"], "Fixture Song");  // a paused player is still the one shown

    // Play again, from the query alone.
    EXPECT_EQ(httpPost(program.port(), "/media?k=" + program.accessCode() + "&cmd=playpause", "").body, "ok");
    EXPECT_EQ(waitForMusic(program, [](const Json& m) { return m.value("playing", false); })["playing"], true);
}

TEST(MusicProgram, NothingPlayingWithoutAPlayer) {
    PrivateSessionBus bus;  // an empty bus: no player at all
    RunningProgram program;
    EXPECT_EQ(music(program), Json::object());
    auto artwork = httpGet(program.port(), "/artwork?k=" + program.accessCode());
    EXPECT_EQ(artwork.status, 404);
    EXPECT_EQ(artwork.body, "no artwork");
    for (const char* body : {"cmd=open", "", "cmd=bogus", "cmd=next"}) {
        auto reply = httpPost(program.port(), "/media?k=" + program.accessCode(), body);
        EXPECT_EQ(reply.status, 200) << body;
        EXPECT_EQ(reply.body, "ok") << body;
    }
    EXPECT_EQ(httpPost(program.port(), "/media?k=wrongcode", "cmd=next").status, 403);
    EXPECT_EQ(music(program), Json::object());
}

}  // namespace
}  // namespace pallimor::test
