#pragma once
// Test support: a tone as the phone sends it (16-bit PCM, 16 kHz mono, in 20 ms chunks),
// and what a recording of it holds: how many frames sound, how loud, at what pitch.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace pallimor::test {

constexpr unsigned kRate = 16000;
constexpr size_t kChunkFrames = 320;  // 20 ms

// `frames` samples of a sine at `hz` with peak `amplitude`, as little-endian 16-bit PCM.
inline std::string tonePCM(size_t frames, double hz = 1000, double amplitude = 0.5, size_t from = 0) {
    std::string bytes;
    for (size_t n = from; n < from + frames; ++n) {
        auto sample = static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * double(n) / kRate)));
        bytes += char(uint16_t(sample) & 0xFF);
        bytes += char(uint16_t(sample) >> 8);
    }
    return bytes;
}

struct Heard {
    size_t frames = 0;  // from the first to the last sample that is not silent, less the gaps
    double rms = 0;
    double hz = 0;
};

// A sink that the machine starves for a moment plays silence until the stream catches
// up; such a gap (longer than any quiet stretch of a tone) is the machine's, not the
// stream's, so it counts neither as frames heard nor toward the pitch.
constexpr size_t kGapFrames = 64;

inline Heard listen(const std::vector<float>& samples) {
    Heard heard;
    size_t first = 0, last = 0;
    bool any = false;
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > 1e-3) {
            if (!any) first = i;
            last = i;
            any = true;
        }
    if (!any) return heard;
    double sum = 0;
    size_t rises = 0, gaps = 0, quiet = 0;
    for (size_t i = first; i <= last; ++i) {
        quiet = samples[i] == 0.0f ? quiet + 1 : 0;
        if (quiet == kGapFrames) gaps += kGapFrames;
        else if (quiet > kGapFrames) ++gaps;
        sum += double(samples[i]) * samples[i];
        if (i > first && samples[i - 1] < 0 && samples[i] >= 0) ++rises;
    }
    heard.frames = last - first + 1 - gaps;
    heard.rms = std::sqrt(sum / double(heard.frames));
    heard.hz = double(rises) * kRate / double(heard.frames);
    return heard;
}

// Whether a recording holds a tone of at least `frames` that has ended: half a second of
// quiet follows its last sound, longer than any gap a starved sink leaves inside a tone.
// A sink may hear a tone seconds after it was played, so tests wait for this.
inline bool heardToTheEnd(const std::vector<float>& samples, size_t frames) {
    size_t quiet = 0;
    for (auto s = samples.rbegin(); s != samples.rend() && std::fabs(*s) <= 1e-3; ++s) ++quiet;
    return quiet >= kRate / 2 && quiet < samples.size() && listen(samples).frames >= frames;
}

}  // namespace pallimor::test
