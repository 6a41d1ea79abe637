// What live dictation keeps for the upload that follows it: recordings known by their
// samples, however they were split, a few of them at most.

#include "features/voice_notes/recent_dictations.h"
#include "features/voice_notes/speech_audio.h"
#include "spoken_wav.h"

#include <gtest/gtest.h>

namespace pallimor {
namespace {

std::vector<int16_t> ramp(size_t count, int16_t from = 0) {
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = int16_t(from + int16_t(i * 37));
    return out;
}

TEST(RecentDictations, ARecordingIsKnownByItsSamplesHoweverTheyCame) {
    // Known by the samples the upload's decoding gives, which is what dictation hears too.
    const auto samples = speechSamples(test::wavFile(1, 1, 16000, 16, test::pcm16(ramp(16000)))).value();
    SamplesHash whole, pieces;
    whole.add(samples);
    for (size_t at = 0; at < samples.size(); at += 333)
        pieces.add(std::span(samples).subspan(at, std::min<size_t>(333, samples.size() - at)));
    EXPECT_EQ(whole.key(), pieces.key());

    auto oneChanged = ramp(16000);
    oneChanged[8000] += 1;
    const auto changed = speechSamples(test::wavFile(1, 1, 16000, 16, test::pcm16(oneChanged))).value();
    SamplesHash other;
    other.add(changed);
    EXPECT_NE(other.key(), whole.key());

    RecentDictations recent;
    recent.remember(whole.key(), "Heard.");
    EXPECT_EQ(recent.find(pieces.key()), "Heard.");
    EXPECT_EQ(recent.find(other.key()), std::nullopt);
    // The upload of those samples as a WAV file; and of the same length but other samples,
    // of other lengths, of something else.
    EXPECT_EQ(recent.findRecording(test::wavFile(1, 1, 16000, 16, test::pcm16(ramp(16000)))), "Heard.");
    EXPECT_EQ(recent.findRecording(test::wavFile(1, 1, 16000, 16, test::pcm16(oneChanged))), std::nullopt);
    EXPECT_EQ(recent.findRecording(test::wavFile(1, 1, 16000, 16, test::pcm16(ramp(15999)))), std::nullopt);
    EXPECT_EQ(recent.findRecording("GIF89a"), std::nullopt);
}

TEST(RecentDictations, OnlyTheLatestFewAreKept) {
    RecentDictations recent({.most = 2});
    std::vector<SamplesKey> keys;
    for (int i = 0; i < 3; ++i) {
        SamplesHash hash;
        hash.add(ramp(100, int16_t(i)));
        keys.push_back(hash.key());
        recent.remember(keys.back(), "Note " + std::to_string(i) + ".");
    }
    EXPECT_EQ(recent.find(keys[0]), std::nullopt);
    EXPECT_EQ(recent.find(keys[1]), "Note 1.");
    EXPECT_EQ(recent.find(keys[2]), "Note 2.");
    recent.remember(keys[1], "Again.");  // the same recording heard again replaces its text
    EXPECT_EQ(recent.find(keys[1]), "Again.");
    EXPECT_EQ(recent.find(keys[2]), "Note 2.");
}

}  // namespace
}  // namespace pallimor
