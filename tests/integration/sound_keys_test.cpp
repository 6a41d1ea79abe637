// The sound keys against a real PulseAudio daemon with two null sinks: the volume in 5 %
// steps within 0..100 %, mute and microphone mute, switching the output with a stream
// playing, the state following every change, and a server that goes away.
#include "core/text.h"
#include "features/deck_actions/sound_control.h"
#include "platform/linux/pulse_audio.h"
#include "platform/linux/pulse_sound.h"
#include "eventually.h"
#include "pulse_daemon.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>

namespace pallimor::test {
namespace {

class SoundKeys : public ::testing::Test {
protected:
    // The address goes into the environment before the sound object is made, because the
    // PulseAudio client library takes its server from PULSE_SERVER. Defaults and volume are set
    // first too, so every test starts from BlackHole at 50 %.
    SoundKeys() {
        setenv("PULSE_SERVER", daemon.server().c_str(), 1);
        daemon.pactl({"load-module", "module-null-sink", "sink_name=Speakers", "sink_properties=device.description=Speakers"});
        daemon.pactl({"set-default-sink", "BlackHole"});
        daemon.pactl({"set-default-source", "BlackHole.monitor"});
        daemon.pactl({"set-sink-volume", "BlackHole", "50%"});
        sound.emplace("test keys");
    }

    // Takes the first percentage in pactl's text, which is that of the first channel. Without a
    // match the result is -1, a value no test expects, so a failed pactl call shows up as a
    // mismatch.
    int volume(const std::string& sink = "BlackHole") {
        std::smatch match;
        std::string text = daemon.pactl({"get-sink-volume", sink}).output;
        return std::regex_search(text, match, std::regex(R"((\d+)%)")) ? std::stoi(match[1]) : -1;
    }
    // The tabs on both sides make the name match a whole column, so a sink whose name merely
    // contains it is passed over. An unknown name gives an empty string.
    std::string sinkIndex(const std::string& name) {
        std::istringstream lines(daemon.pactl({"list", "short", "sinks"}).output);
        for (std::string line; std::getline(lines, line);)
            if (line.find("\t" + name + "\t") != std::string::npos) return line.substr(0, line.find('\t'));
        return {};
    }
    // The sink each playing stream is on (pactl's short list: index, sink, client, …).
    std::vector<std::string> streamSinks() {
        std::vector<std::string> sinks;
        std::istringstream lines(daemon.pactl({"list", "short", "sink-inputs"}).output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string index, sink;
            fields >> index >> sink;
            sinks.push_back(sink);
        }
        return sinks;
    }
    // Changes reach the state some time after the call that caused them, so the condition is tried
    // again until it holds or time runs out. A state that is still empty counts as not yet.
    bool stateShows(const std::function<bool(const SoundState&)>& holds) {
        return eventually([&] {
            auto state = sound->state();
            return state && holds(*state);
        });
    }

    // Declared before the sound object, so the daemon outlives it when the fixture is destroyed.
    PulseDaemon daemon;
    std::optional<PulseSound> sound;
};

TEST_F(SoundKeys, VolumeMovesInStepsWithinTheRange) {
    ASSERT_TRUE(stateShows([](const SoundState& s) { return s.volumePercent == 50 && s.currentOutput == "BlackHole"; }));
    struct Step {
        // Without a start the step goes on from the result of the one before: 50 + 5 = 55, then 55
        // - 15 = 40.
        const char* start;  // set first, when given
        int change;
        int expected;
    };
    // Both ends are clamped: 98 + 5 gives 100 and 3 - 5 gives 0. From 120 a step down gives 115,
    // not 100, so the upper limit holds back only the way up.
    const Step steps[] = {
        {nullptr, 5, 55}, {nullptr, -15, 40}, {"98%", 5, 100}, {nullptr, 5, 100},
        {"120%", 5, 120},  // set above 100 % by someone else: "up" leaves it
        {nullptr, -5, 115}, {"3%", -5, 0}, {nullptr, -5, 0},
    };
    for (const auto& step : steps) {
        // Another client changes the volume right before the key is used. The step has to count
        // from the server's present value: from 98 % it ends at 100, where a remembered 40 would
        // give 45.
        if (step.start) daemon.pactl({"set-sink-volume", "BlackHole", step.start});
        auto changed = sound->changeVolume(step.change);
        ASSERT_TRUE(changed) << changed.error().message;
        EXPECT_EQ(*changed, step.expected) << (step.start ? step.start : "") << " " << step.change;
        // Asks the server itself, so a returned number that was never applied would fail here.
        EXPECT_EQ(volume(), step.expected);
    }
    EXPECT_EQ(volume("Speakers"), 100) << "only the default output changes";
    EXPECT_TRUE(stateShows([](const SoundState& s) { return s.volumePercent == 0; }));
}

TEST_F(SoundKeys, MuteAndMicrophoneMuteToggle) {
    auto muted = sound->toggleMute();
    ASSERT_TRUE(muted) << muted.error().message;
    // The toggle returns the new setting, so the first call gives true and the next one false.
    EXPECT_TRUE(*muted);
    EXPECT_NE(daemon.pactl({"get-sink-mute", "BlackHole"}).output.find("yes"), std::string::npos);
    EXPECT_TRUE(stateShows([](const SoundState& s) { return s.muted; }));
    EXPECT_FALSE(*sound->toggleMute());
    EXPECT_TRUE(stateShows([](const SoundState& s) { return !s.muted; }));

    auto mic = sound->toggleMicMute();
    ASSERT_TRUE(mic) << mic.error().message;
    EXPECT_TRUE(*mic);
    EXPECT_NE(daemon.pactl({"get-source-mute", "BlackHole.monitor"}).output.find("yes"), std::string::npos);
    // The microphone here is the monitor of the very sink used for output, and muting it still
    // leaves the output's own mute off.
    EXPECT_TRUE(stateShows([](const SoundState& s) { return s.micMuted && !s.muted; }));
}

TEST_F(SoundKeys, OutputSwitchMovesThePlayingStream) {
    // Waits until both sinks are listed, so that the two entries read below exist.
    ASSERT_TRUE(stateShows([](const SoundState& s) { return s.outputs.size() == 2; }));
    auto state = sound->state();
    EXPECT_EQ(state->outputs[0].id, "BlackHole");
    EXPECT_EQ(state->outputs[1].description, "Speakers");

    // A real stream, playing into the first output.
    auto audio = PulseAudio::connect("test player");
    ASSERT_TRUE(audio) << audio.error().message;
    auto playback = (*audio)->play({"BlackHole", ""}, 16000);
    ASSERT_TRUE(playback) << playback.error().message;
    (*playback)->schedule(std::vector<float>(16000, 0.1f), {});
    // The stream list gives sinks by index, so the name is translated first. Comparing the whole
    // list also shows that this is the one stream playing.
    ASSERT_EQ(streamSinks(), std::vector<std::string>{sinkIndex("BlackHole")});

    auto used = sound->useOutput("Speakers");
    ASSERT_TRUE(used) << used.error().message;
    EXPECT_EQ(trimmed(daemon.pactl({"get-default-sink"}).output), "Speakers");
    EXPECT_EQ(streamSinks(), std::vector<std::string>{sinkIndex("Speakers")});
    // The volume shown now belongs to the new output: 100 % for Speakers, no longer the 50 % of
    // BlackHole.
    EXPECT_TRUE(stateShows([](const SoundState& s) { return s.currentOutput == "Speakers" && s.volumePercent == 100; }));

    // An unknown output is an error and leaves the earlier choice in force.
    EXPECT_FALSE(sound->useOutput("Nowhere"));
    EXPECT_EQ(trimmed(daemon.pactl({"get-default-sink"}).output), "Speakers");
}

TEST(SoundKeysServer, GoneIsReportedAndTriedAgainOnTheNextTap) {
    // Optional so that the server can be stopped and started again in the middle of the test while
    // the sound object lives on.
    std::optional<PulseDaemon> daemon(std::in_place);
    setenv("PULSE_SERVER", daemon->server().c_str(), 1);
    PulseSound sound("test keys");
    ASSERT_TRUE(eventually([&] { return sound.state().has_value(); }));

    daemon.reset();
    // The state has to become empty; keeping the last known values would show a volume nobody can
    // change.
    EXPECT_TRUE(eventually([&] { return !sound.state(); })) << "the state outlived its server";
    auto changed = sound.changeVolume(5);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message, kSoundServerUnreachable);

    // A server that comes back (here at another address) is found at the next change.
    daemon.emplace();
    // The variable has to be renewed after the new daemon exists and before the next change, since
    // that change is what connects again.
    setenv("PULSE_SERVER", daemon->server().c_str(), 1);
    daemon->pactl({"set-sink-volume", "BlackHole", "20%"});
    auto again = sound.changeVolume(5);
    ASSERT_TRUE(again) << again.error().message;
    // 20 + 5 = 25, so the step was counted from the new server's volume.
    EXPECT_EQ(*again, 25);
}

}  // namespace
}  // namespace pallimor::test
