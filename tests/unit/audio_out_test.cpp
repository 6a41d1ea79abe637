// The audio output's own rules: which device is chosen, how samples convert, and when
// chunks are dropped; the device's side is a playback that the test lets consume.
#include "features/phone_media/audio_out.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

namespace pallimor {
namespace {

struct Choice {
    const char* name;
    std::vector<AudioDevice> devices;
    const char* match;
    const char* chosen;  // id, or nullptr for none
};
void PrintTo(const Choice& c, std::ostream* out) { *out << c.name; }

class DeviceChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(DeviceChoice, FirstDeviceWhoseNameOrDescriptionHoldsTheMatch) {
    auto found = AudioOut::findOutputDevice(GetParam().devices, GetParam().match);
    if (!GetParam().chosen) {
        EXPECT_FALSE(found);
        return;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, GetParam().chosen);
}

const std::vector<AudioDevice> kDevices = {
    {"alsa_output.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo"},
    {"blackhole_2ch", "BlackHole 2ch"},
    {"BlackHole", "BlackHole"},
    {"bluez_output.AA_BB", "Écouteurs de Zoé"},
};

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceChoice,
    ::testing::Values(Choice{"LowerCaseFindsDescription", {{"sink7", "BlackHole 2ch"}}, "blackhole", "sink7"},
                      Choice{"NameAlone", {{"PhoneSink", ""}}, "phonesink", "PhoneSink"},
                      Choice{"FirstOfTwoMatches", kDevices, "BlackHole", "blackhole_2ch"},
                      Choice{"PartOfTheDescription", kDevices, "analog", "alsa_output.pci-0000_00_1f.3.analog-stereo"},
                      Choice{"AccentsFoldToo", kDevices, "ÉCOUTEURS DE ZOÉ", "bluez_output.AA_BB"},
                      Choice{"NoneMatches", kDevices, "Soundflower", nullptr},
                      Choice{"NoDevices", {}, "BlackHole", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

std::string pcm(std::initializer_list<uint16_t> samples) {
    std::string bytes;
    for (uint16_t s : samples) {
        bytes += char(s & 0xFF);
        bytes += char(s >> 8);
    }
    return bytes;
}

TEST(AudioSamples, ConvertBySixteenBitScale) {
    EXPECT_EQ(AudioOut::samplesFrom(pcm({0x0000, 0x7FFF, 0x8000, 0xFFFF, 0x4000})),
              (std::vector<float>{0.0f, 32767.0f / 32768.0f, -1.0f, -1.0f / 32768.0f, 0.5f}));
    EXPECT_EQ(AudioOut::samplesFrom(pcm({0x7FFF}) + "\x12"), std::vector<float>{32767.0f / 32768.0f});  // odd byte dropped
    EXPECT_TRUE(AudioOut::samplesFrom("\x12").empty());
}

// A device that takes buffers only when the test says so.
class HeldPlayback final : public AudioPlayback {
public:
    struct Held {
        std::vector<float> samples;
        std::function<void()> consumed;
    };
    void schedule(std::vector<float> samples, std::function<void()> consumed) override {
        held->push_back({std::move(samples), std::move(consumed)});
    }
    std::shared_ptr<std::deque<Held>> held = std::make_shared<std::deque<Held>>();
};

class NoSystem final : public AudioSystem {
public:
    Result<std::vector<AudioDevice>> outputDevices() override { return std::vector<AudioDevice>{}; }
    Result<std::unique_ptr<AudioPlayback>> play(const AudioDevice&, unsigned) override { return Error{"unused"}; }
};

TEST(AudioDropRule, ChunksWaitUpToAQuarterSecondPlusOneChunk) {
    auto playback = std::make_unique<HeldPlayback>();
    auto held = playback->held;
    AudioOut out(std::make_unique<NoSystem>(), std::move(playback), "BlackHole");
    out.play(std::string(2 * 3900, '\0'));
    EXPECT_EQ(out.queuedFrames(), 3900);
    out.play(std::string(2 * 320, '\1'));  // 3,900 is not above the limit: taken
    EXPECT_EQ(out.queuedFrames(), 4220);
    out.play(std::string(2 * 320, '\2'));  // 4,220 is: dropped whole
    EXPECT_EQ(out.queuedFrames(), 4220);
    ASSERT_EQ(held->size(), 2u);
    EXPECT_EQ(held->back().samples.size(), 320u);

    held->front().consumed();  // the device took the first 3,900
    EXPECT_EQ(out.queuedFrames(), 320);
    out.play(std::string(2 * 320, '\3'));
    EXPECT_EQ(out.queuedFrames(), 640);
    EXPECT_EQ(held->size(), 3u);

    out.play("\x7F");  // shorter than a sample: nothing
    out.play(pcm({0x7FFF}) + "\x01");  // one frame
    EXPECT_EQ(held->size(), 4u);
    EXPECT_EQ(out.queuedFrames(), 641);
}

// A chunk is measured against the limit on its own too: one longer than the limit would
// hold back all that follows by its length.
TEST(AudioDropRule, ChunkLongerThanTheLimitIsDroppedWhole) {
    struct Case {
        const char* name;
        size_t frames;
        bool played;
    };
    for (const auto& c : {Case{"AtTheLimit", 4000, true}, Case{"OneFrameOver", 4001, false},
                          Case{"LargestMessage", ((size_t(8) << 20) - 1) / 2, false}}) {
        auto playback = std::make_unique<HeldPlayback>();
        auto held = playback->held;
        AudioOut out(std::make_unique<NoSystem>(), std::move(playback), "BlackHole");
        out.play(std::string(2 * c.frames, '\1'));
        EXPECT_EQ(held->size(), c.played ? 1u : 0u) << c.name;
        EXPECT_EQ(out.queuedFrames(), c.played ? long(c.frames) : 0) << c.name;
        // What comes next is played as if the long chunk had never come.
        out.play(std::string(2 * 320, '\2'));
        EXPECT_EQ(held->size(), c.played ? 2u : 1u) << c.name;
        EXPECT_EQ(held->back().samples.size(), 320u) << c.name;
    }
}

}  // namespace
}  // namespace pallimor
