// The deck's actions on the running program, with real parts behind them: a private
// PulseAudio daemon with two null sinks, mpv with its MPRIS plugin on a private session bus,
// and a stand-in logind on a private "system" bus. Actions are listed, guarded and launched
// through the launcher's routes; /actions gives their kind and state, /outcomes what became
// of each tap, app launches and "Open player" included.
#include "core/files.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "desktop_entries.h"
#include "eventually.h"
#include "pulse_daemon.h"
#include "running_program.h"
#include "session_bus.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace pallimor::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

class DeckProgram : public ::testing::Test {
protected:
    DeckProgram() {
        daemon.pactl({"load-module", "module-null-sink", "sink_name=Speakers", "sink_properties=device.description=Speakers"});
        daemon.pactl({"set-default-sink", "BlackHole"});
        daemon.pactl({"set-sink-volume", "BlackHole", "50%"});
        writeScript(root.path() / "bin" / "gone.sh", "exit 0\n");
        gone = writeDesktopEntry(root.path() / "share" / "applications", "gone.desktop", "Gone", "",
                                 (root.path() / "bin" / "gone.sh").string());
    }
    void start(std::map<std::string, std::string> environment = {}) {
        environment["PULSE_SERVER"] = daemon.server();
        environment["XDG_DATA_DIRS"] = (root.path() / "share").string();
        program.emplace(std::vector<std::string>{}, fs::path{}, environment);
        k = "?k=" + program->accessCode();
    }
    HTTPReply launch(const std::string& path) { return httpPost(program->port(), "/launch" + k, "path=" + path); }
    Json get(const std::string& route) { return Json::parse(httpGet(program->port(), route + k).body, nullptr, false); }
    // The newest outcome for `path` once there is one, else null.
    Json outcomeFor(const std::string& path) {
        Json found;
        eventually([&] {
            for (const auto& outcome : get("/outcomes"))
                if (outcome["path"] == path) return !(found = outcome).is_null();
            return false;
        });
        return found;
    }
    int volume() {
        std::smatch match;
        std::string text = daemon.pactl({"get-sink-volume", "BlackHole"}).output;
        return std::regex_search(text, match, std::regex(R"((\d+)%)")) ? std::stoi(match[1]) : -1;
    }

    PulseDaemon daemon;
    TempFolder root;
    fs::path gone;
    std::optional<RunningProgram> program;
    std::string k;
};

TEST_F(DeckProgram, ActionsAreCatalogueRecordsWithKindAndState) {
    start();
    auto all = get("/launcher")["all"];
    std::vector<std::string> names;
    for (const auto& record : all) {
        EXPECT_EQ(record.size(), 2u) << record.dump();  // exactly "name" and "path", as an app's
        names.push_back(record["name"]);
    }
    const std::vector<std::string> expected{"Gone", "Volume up", "Volume down", "Mute", "Microphone mute", "Output: BlackHole",
                                            "Output: Speakers", "Play/pause", "Next track", "Previous track", "Next slide",
                                            "Previous slide", "Lock screen"};
    EXPECT_EQ(names, expected);

    auto actions = get("/actions");
    EXPECT_EQ(actions["pallimor:volume-up"], (Json{{"kind", "sound"}, {"state", 50}}));
    EXPECT_EQ(actions["pallimor:mute"], (Json{{"kind", "sound"}, {"state", false}}));
    EXPECT_EQ(actions["pallimor:output:BlackHole"]["state"], true);
    EXPECT_EQ(actions["pallimor:output:Speakers"]["state"], false);
    EXPECT_EQ(actions["pallimor:next-slide"], (Json{{"kind", "presentation"}, {"state", nullptr}}));
    EXPECT_EQ(actions["pallimor:lock-screen"]["kind"], "session");
    EXPECT_EQ(actions["pallimor:play-pause"]["kind"], "media");
    EXPECT_FALSE(actions.contains(gone.string())) << "apps are not actions";

    // Saved in the grid like apps, drawn like apps; paths not listed are refused as ever.
    auto saved = httpPost(program->port(), "/launcher" + k, "paths=pallimor:mute%0Apallimor:output:Nowhere%0Apallimor:next-slide");
    EXPECT_EQ(saved.body, R"({"saved":2})");
    auto icon = httpGet(program->port(), "/icon" + k + "&path=pallimor:volume-up&size=64");
    EXPECT_EQ(icon.status, 200);
    EXPECT_GT(icon.body.size(), 100u);
    for (const char* path : {"pallimor:nothing", "pallimor:output:Nowhere", "pallimor:volume-up/"}) {
        auto refused = launch(path);
        EXPECT_EQ(refused.status, 404) << path;
        EXPECT_EQ(refused.body, "unknown app") << path;
    }
}

TEST_F(DeckProgram, TapsChangeTheSoundAndReportWhatHappened) {
    start();
    auto tapped = launch("pallimor:volume-up");
    EXPECT_EQ(tapped.status, 200);
    EXPECT_EQ(tapped.body, "ok");
    EXPECT_TRUE(eventually([&] { return volume() == 55; }));
    auto outcome = outcomeFor("pallimor:volume-up");
    EXPECT_EQ(outcome["ok"], true);
    EXPECT_EQ(outcome["message"], "Volume 55 %");
    EXPECT_NEAR(outcome["at"].get<double>(), double(std::time(nullptr)), 5);
    EXPECT_TRUE(eventually([&] { return get("/actions")["pallimor:volume-down"]["state"] == 55; }));

    // A burst of taps never runs more changes than it asked for, and none is lost.
    for (int i = 0; i < 10; ++i) launch("pallimor:volume-down");
    EXPECT_TRUE(eventually([&] { return volume() == 5; })) << volume();

    EXPECT_EQ(launch("pallimor:output:Speakers").status, 200);
    EXPECT_TRUE(eventually([&] { return trimmed(daemon.pactl({"get-default-sink"}).output) == "Speakers"; }));
    EXPECT_EQ(outcomeFor("pallimor:output:Speakers")["message"], "Output: Speakers");
    EXPECT_TRUE(eventually([&] { return get("/actions")["pallimor:output:Speakers"]["state"] == true; }));
}

TEST_F(DeckProgram, FailuresAreReportedNotHidden) {
    PrivateSessionBus session;  // no player on it
    start({{"DISPLAY", ""}, {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (root.path() / "no-bus").string()}});
    // An app whose program went after the catalogue was read: the launch fails.
    fs::remove(root.path() / "bin" / "gone.sh");
    EXPECT_EQ(launch(gone.string()).status, 200);
    auto failed = outcomeFor(gone.string());
    EXPECT_EQ(failed["ok"], false);
    EXPECT_FALSE(failed["message"].get<std::string>().empty());
    EXPECT_NE(program->output("Launch failed for " + gone.string()).find("Launch failed for " + gone.string()), std::string::npos);

    launch("pallimor:next-slide");
    EXPECT_EQ(outcomeFor("pallimor:next-slide")["ok"], false);
    launch("pallimor:lock-screen");
    EXPECT_EQ(outcomeFor("pallimor:lock-screen")["ok"], false);
    launch("pallimor:play-pause");
    EXPECT_EQ(outcomeFor("pallimor:play-pause")["message"], "No music player is running");
    httpPost(program->port(), "/media" + k, "cmd=open");
    EXPECT_EQ(outcomeFor("pallimor:open-player")["ok"], false);

    // The sound server goes: the tap says so, and the service carries on.
    daemon.pactl({"exit"});
    launch("pallimor:mute");
    auto unreachable = outcomeFor("pallimor:mute");
    EXPECT_EQ(unreachable["ok"], false);
    EXPECT_EQ(unreachable["message"], "Sound server not reachable");
    EXPECT_EQ(httpGet(program->port(), "/info" + k).status, 200);
    EXPECT_TRUE(get("/actions")["pallimor:mute"]["state"].is_null());
}

// Where Debian's mpv-mpris package puts the plugin.
constexpr const char* kMprisPlugin = "/usr/lib/mpv-mpris/mpris.so";

TEST_F(DeckProgram, MediaAndLockKeysReachThePlayerAndLogind) {
    auto track = root.path() / "track.ogg";
    ASSERT_TRUE(runTool({.program = "sox", .arguments = {"-n", "-r", "44100", "-c", "2", track.string(), "synth", "30", "sine", "440"},
                         .timeout = 20s})
                    .succeeded());
    PrivateSessionBus session;
    ChildProcess player({"mpv", "--no-config", "--script=" + std::string(kMprisPlugin), "--ao=null", "--vo=null",
                         "--no-terminal", "--loop-file=inf", track.string()});
    // logind's stand-in on a bus of its own, which the program takes for the system bus.
    std::optional<PrivateSessionBus> system(std::in_place);
    auto calls = root.path() / "logind-calls";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ChildProcess logind({PALLIMOR_SOURCE_DIR "/tests/support/logind_session.py", calls.string()}, pipeFds[1]);
    close(pipeFds[1]);
    std::string ready;
    for (char c; read(pipeFds[0], &c, 1) == 1 && c != '\n';) ready += c;
    close(pipeFds[0]);
    ASSERT_EQ(ready, "ready");
    start({{"DBUS_SYSTEM_BUS_ADDRESS", system->address()}, {"DBUS_SESSION_BUS_ADDRESS", session.address()}});
    ASSERT_TRUE(eventually([&] { return get("/actions")["pallimor:play-pause"]["state"] == true; }, 20s));
    launch("pallimor:play-pause");
    EXPECT_EQ(outcomeFor("pallimor:play-pause")["ok"], true);
    EXPECT_TRUE(eventually([&] { return get("/actions")["pallimor:play-pause"]["state"] == false; }));

    launch("pallimor:lock-screen");
    auto locked = outcomeFor("pallimor:lock-screen");
    EXPECT_EQ(locked["ok"], true) << locked.dump();
    EXPECT_TRUE(eventually([&] { return fs::exists(calls) && readFile(calls).value_or("") == "Lock\n"; }));
}

}  // namespace
}  // namespace pallimor::test
