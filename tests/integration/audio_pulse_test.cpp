// The audio output against a real PulseAudio daemon of the test's own, with a null sink
// named BlackHole whose monitor parec records.
#include "features/phone_media/audio_out.h"
#include "platform/linux/pulse_audio.h"
#include "pulse_daemon.h"
#include "tone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace pallimor::test {
namespace {

using namespace std::chrono_literals;

const std::string kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F  ";

class AudioPulse : public ::testing::Test {
protected:
    AudioPulse() { setenv("PULSE_SERVER", daemon_.server().c_str(), 1); }

    std::shared_ptr<AudioOut> open(const std::string& match) {
        return AudioOut::create(match, PulseAudio::connect("pallimor-test"), [this](const std::string& line) {
            lines_.push_back(line);
        });
    }

    PulseDaemon daemon_;
    std::vector<std::string> lines_;
};

TEST_F(AudioPulse, ChunksAtTheirPaceReachTheSinkUnchanged) {
    auto out = open("blackhole");
    ASSERT_TRUE(out) << (lines_.empty() ? "" : lines_[0]);
    EXPECT_EQ(out->deviceName(), "BlackHole");
    SinkRecording recording(daemon_);
    ASSERT_TRUE(recording.flowing());
    // The three telling samples, then one second of tone, chunk by chunk in real time.
    const std::string marks("\x00\x00\xFF\x7F\x00\x80", 6);
    auto next = std::chrono::steady_clock::now();
    for (size_t chunk = 0; chunk < 50; ++chunk) {
        std::string pcm = tonePCM(kChunkFrames, 1000, 0.5, chunk * kChunkFrames);
        if (chunk == 10) pcm = std::string(marks.data(), marks.size()) + pcm.substr(marks.size());
        out->play(pcm);
        std::this_thread::sleep_until(next += 20ms);
    }
    EXPECT_TRUE(eventually([&] { return heardToTheEnd(recording.soFar(), 16000 - 400); }));
    auto samples = recording.samples();
    Heard heard = listen(samples);
    EXPECT_NEAR(double(heard.frames), 16000, 400);
    EXPECT_NEAR(heard.rms, 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(heard.hz, 1000, 15);
    const std::vector<float> expected{0.0f, 32767.0f / 32768.0f, -1.0f};
    EXPECT_NE(std::search(samples.begin(), samples.end(), expected.begin(), expected.end()), samples.end());
    // Every sample heard is a 16-bit value over 32,768, untouched on its way.
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s * 32768 == std::round(s * 32768); }));
    EXPECT_EQ(out->queuedFrames(), 0);
}

TEST_F(AudioPulse, BurstBeyondAQuarterSecondIsDropped) {
    auto out = open("BlackHole");
    ASSERT_TRUE(out);
    SinkRecording recording(daemon_);
    ASSERT_TRUE(recording.flowing());
    for (size_t chunk = 0; chunk < 50; ++chunk) out->play(tonePCM(kChunkFrames, 1000, 0.5, chunk * kChunkFrames));
    // Ended means all of it: a second that was delayed rather than dropped would still sound.
    EXPECT_TRUE(eventually([&] { return heardToTheEnd(recording.soFar(), 4000); }));
    Heard heard = listen(recording.samples());
    // What the server buffers (40 ms) plus 4,000 frames and one chunk got through; the
    // rest of the second was dropped, not delayed.
    EXPECT_GT(heard.frames, 4000u);
    EXPECT_LT(heard.frames, 5400u);
    EXPECT_EQ(out->queuedFrames(), 0);
}

TEST_F(AudioPulse, NoMatchingSinkIsSaid) {
    EXPECT_FALSE(open("Soundflower"));
    EXPECT_EQ(lines_, std::vector<std::string>{kWarning + "No audio device matching \"Soundflower\" \xE2\x80\x94 install "
                                                          "BlackHole 2ch to use the phone as a mic."});
    // Sources are not output devices, even when their name matches.
    ASSERT_EQ(daemon_.pactl({"load-module", "module-remap-source", "master=BlackHole.monitor", "source_name=Soundflower"})
                  .exitCode, 0);
    lines_.clear();
    EXPECT_FALSE(open("Soundflower"));
    EXPECT_EQ(lines_.size(), 1u);
}

TEST(AudioPulseRecipe, TheConsoleRecipeMakesADeviceOthersRecordAsAMicrophone) {
    PulseDaemon daemon(false);
    setenv("PULSE_SERVER", daemon.server().c_str(), 1);
    ASSERT_EQ(daemon.pactl({"load-module", "module-null-sink", "sink_name=BlackHole",
                            "sink_properties=device.description=BlackHole", "norewinds=1"}).exitCode, 0);
    ASSERT_EQ(daemon.pactl({"load-module", "module-remap-source", "master=BlackHole.monitor", "source_name=PhoneMic",
                            "source_properties=device.description=Phone-microphone"}).exitCode, 0);
    std::vector<std::string> lines;
    auto out = AudioOut::create("BlackHole", PulseAudio::connect("pallimor-test"),
                                [&](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(out) << (lines.empty() ? "" : lines[0]);
    SinkRecording microphone(daemon, "PhoneMic");
    ASSERT_TRUE(microphone.flowing());
    // Half a second of tone, chunk by chunk in real time, as the phone sends it.
    auto next = std::chrono::steady_clock::now();
    for (size_t chunk = 0; chunk < 25; ++chunk) {
        out->play(tonePCM(kChunkFrames, 1000, 0.5, chunk * kChunkFrames));
        std::this_thread::sleep_until(next += 20ms);
    }
    EXPECT_TRUE(eventually([&] { return heardToTheEnd(microphone.soFar(), 8000 - 600); }));
    Heard heard = listen(microphone.samples());
    EXPECT_NEAR(double(heard.frames), 8000, 600);
    EXPECT_NEAR(heard.rms, 0.5 / std::sqrt(2.0), 0.04);
    EXPECT_NEAR(heard.hz, 1000, 20);
}

TEST(AudioPulseAbsent, UnreachableServerIsAnEngineFailure) {
    TempFolder nowhere;
    setenv("PULSE_SERVER", ("unix:" + (nowhere.path() / "none").string()).c_str(), 1);
    std::vector<std::string> lines;
    EXPECT_FALSE(AudioOut::create("BlackHole", PulseAudio::connect("pallimor-test", 2s),
                                  [&](const std::string& line) { lines.push_back(line); }));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(kWarning + "Audio engine failed: ")) << lines[0];
}

}  // namespace
}  // namespace pallimor::test
