#pragma once
// Turns an uploaded recording into what the recogniser hears: 16 kHz mono, 16-bit.
// Recordings arrive as WAV files of PCM at any sample rate, mono or stereo, integer or
// float samples; anything else is refused. A header that lies about its sizes is held
// to the bytes actually there, and a data size of 0 (what a writer still streaming
// leaves) means "to the end of the file".

#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pallimor {

constexpr int kSpeechRate = 16000;

// The samples of a WAV file, mixed down to mono, as floats in [-1, 1].
struct WavAudio {
    int sampleRate = 0;
    std::vector<float> samples;
};

Result<WavAudio> readWav(std::string_view bytes);

// How long the recording plays, read from its header and sizes alone (no sample is
// decoded): what decides whether it is worth decoding at all.
Result<std::chrono::duration<double>> wavDuration(std::string_view bytes);

// `audio` at 16 kHz: a box filter over each output sample's span when going down, linear
// interpolation when going up.
std::vector<int16_t> toSpeechRate(const WavAudio& audio);

// Both steps.
Result<std::vector<int16_t>> speechSamples(std::string_view wavBytes);

}  // namespace pallimor
