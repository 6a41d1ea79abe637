/*
 * Decodes WAV bytes into 16 kHz mono samples in three steps. findData() walks the chunks and
 * returns the checked format with a view of the sample bytes, readWav() mixes each frame down to
 * one float, and toSpeechRate() resamples and converts to integers. wavDuration() stops after the
 * first step. The view points into the caller's bytes, so these must stay alive while it is used.
 * The later steps rely on the limits readFormat() sets and do not check them again.
 */
#include "features/voice_notes/speech_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace pallimor {

namespace {

constexpr uint16_t kPcm = 1;
constexpr uint16_t kFloat = 3;
constexpr uint16_t kExtensible = 0xFFFE;

// The caller makes sure that four bytes exist at `at`. Each goes through uint8_t because a signed
// char would smear its sign over the higher bytes. The bytes 80 3E 00 00 give 0x3E80, which is
// 16000.
uint32_t le32(std::string_view bytes, size_t at) {
    auto b = [&](size_t i) { return uint32_t(uint8_t(bytes[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
uint16_t le16(std::string_view bytes, size_t at) { return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); }

struct Format {
    uint16_t code = 0;
    int channels = 0;
    int sampleRate = 0;
    int bits = 0;
};

std::optional<Format> readFormat(std::string_view chunk) {
    // The fields read here end at byte 16. The byte rate and block size at 8 to 13 are skipped, as
    // the frame size is worked out from channels and bits.
    if (chunk.size() < 16) return std::nullopt;
    Format format{le16(chunk, 0), le16(chunk, 2), int(le32(chunk, 4)), le16(chunk, 14)};
    // The extensible form names the real format in the first two bytes of its sub-format.
    if (format.code == kExtensible) {
        if (chunk.size() < 26) return std::nullopt;
        format.code = le16(chunk, 24);
    }
    bool pcm = format.code == kPcm && (format.bits == 8 || format.bits == 16 || format.bits == 24 || format.bits == 32);
    bool floats = format.code == kFloat && (format.bits == 32 || format.bits == 64);
    if (!pcm && !floats) return std::nullopt;
    if (format.channels < 1 || format.channels > 16) return std::nullopt;
    // A rate too large for int turns negative in the conversion and is refused here as well.
    if (format.sampleRate < 1000 || format.sampleRate > 384000) return std::nullopt;
    return format;
}

// Scales one sample to [-1, 1]; `p` must have bits / 8 readable bytes. Dividing by the size of the
// negative half maps the lowest integer to exactly -1, while the highest stays just below 1: for
// 16 bits, 32767 gives 0.99997.
float sampleAt(const Format& format, const char* p) {
    switch (format.bits) {
    case 8: return (float(uint8_t(p[0])) - 128.0f) / 128.0f;  // 8-bit WAV is unsigned
    case 16: return float(int16_t(uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8))) / 32768.0f;
    case 24: {
        // The three bytes go to the top of the word so that the shift back extends the sign: FF FF
        // FF becomes -256, then -1.
        int32_t v = int32_t(uint32_t(uint8_t(p[0])) << 8 | uint32_t(uint8_t(p[1])) << 16 | uint32_t(uint8_t(p[2])) << 24);
        return float(v >> 8) / 8388608.0f;
    }
    case 32:
        if (format.code == kFloat) {
            float f;
            std::memcpy(&f, p, 4);
            // One NaN would otherwise turn the whole mixed frame into NaN.
            return std::isfinite(f) ? std::clamp(f, -1.0f, 1.0f) : 0.0f;
        } else {
            int32_t v;
            std::memcpy(&v, p, 4);
            return float(double(v) / 2147483648.0);
        }
    // Only 64-bit floats get here, since readFormat() admits no other size.
    default: {
        double d;
        std::memcpy(&d, p, 8);
        return std::isfinite(d) ? float(std::clamp(d, -1.0, 1.0)) : 0.0f;
    }
    }
}

Error notWav(const std::string& why) { return Error{"not a usable WAV recording: " + why}; }

}  // namespace

namespace {

// The format and the sample bytes of a WAV file.
struct WavData {
    Format format;
    std::string_view samples;
    // Never 0, because readFormat() demands at least one channel and 8 bits; frames() can divide
    // by it.
    size_t frameBytes() const { return size_t(format.channels) * size_t(format.bits / 8); }
    // Rounds down, so an incomplete last frame is dropped: 10 bytes of 16-bit stereo hold 2
    // frames.
    size_t frames() const { return samples.size() / frameBytes(); }
};

Result<WavData> findData(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return notWav("no RIFF/WAVE header");
    std::optional<Format> format;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        std::string_view id = bytes.substr(at, 4);
        size_t size = le32(bytes, at + 4);
        size_t start = at + 8;
        // A size past the end (a recording cut short, or a streaming writer's placeholder)
        // means "what is there"; so does a data size of 0, the other placeholder.
        if (id == "data" && size == 0) size = bytes.size() - start;
        // The loop condition keeps `start` within the file, so this subtraction cannot wrap.
        size = std::min(size, bytes.size() - start);
        std::string_view chunk = bytes.substr(start, size);
        if (id == "fmt ") {
            format = readFormat(chunk);
            if (!format) return notWav("unsupported sample format");
        } else if (id == "data") {
            if (!format) return notWav("data before format");
            WavData data{*format, chunk};
            if (data.frames() == 0) return notWav("no samples");
            return data;
        }
        // A chunk of 5 bytes starting at 20 is followed by one at 26. Even an empty chunk moves
        // `at` on by its 8 header bytes, so the loop ends.
        at = start + size + (size & 1);  // chunks are padded to an even length
    }
    return notWav("no data");
}

}  // namespace

Result<WavAudio> readWav(std::string_view bytes) {
    auto data = findData(bytes);
    if (!data) return data.error();
    const Format& format = data->format;
    const size_t frames = data->frames(), frameBytes = data->frameBytes(), sampleBytes = size_t(format.bits / 8);
    WavAudio audio{format.sampleRate, std::vector<float>(frames)};
    for (size_t f = 0; f < frames; ++f) {
        const char* frame = data->samples.data() + f * frameBytes;
        float sum = 0;
        for (int c = 0; c < format.channels; ++c) sum += sampleAt(format, frame + c * sampleBytes);
        // The mean, unlike the sum, stays in [-1, 1] for any number of channels.
        audio.samples[f] = sum / float(format.channels);
    }
    return audio;
}

Result<std::chrono::duration<double>> wavDuration(std::string_view bytes) {
    auto data = findData(bytes);
    if (!data) return data.error();
    return std::chrono::duration<double>(double(data->frames()) / data->format.sampleRate);
}

std::vector<int16_t> toSpeechRate(const WavAudio& audio) {
    const std::vector<float>& in = audio.samples;
    const double step = double(audio.sampleRate) / kSpeechRate;  // input samples per output sample
    // At 48000 Hz the step is 3, so 48000 samples become 16000. A remainder shorter than one step
    // is dropped.
    const size_t count = size_t(double(in.size()) / step);
    std::vector<int16_t> out(count);
    // Scaling by 32767 keeps both ends inside int16_t: -1 becomes -32767.
    auto toInt = [](double v) { return int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0)); };
    for (size_t i = 0; i < count; ++i) {
        const double from = double(i) * step;
        double value;
        // From 44100 Hz the step is 2.75625, so output sample 1 spans 2.75625 to 5.5125 and
        // averages input samples 2, 3 and 4.
        if (step > 1.0) {
            // Average what this output sample spans: a cheap low-pass that keeps speech
            // clear of the aliasing a plain pick would bring.
            const size_t first = size_t(from), last = std::min(in.size(), size_t(from + step));
            double sum = 0;
            for (size_t j = first; j < last; ++j) sum += in[j];
            value = last > first ? sum / double(last - first) : in[first];
        } else {
            const size_t j = size_t(from);
            const double t = from - double(j);
            // The last input sample has no successor and is held. From 8000 Hz the step is 0.5, so
            // output sample 1 lies midway between input samples 0 and 1.
            const float next = j + 1 < in.size() ? in[j + 1] : in[j];
            value = in[j] * (1.0 - t) + next * t;
        }
        out[i] = toInt(value);
    }
    return out;
}

Result<std::vector<int16_t>> speechSamples(std::string_view wavBytes) {
    auto audio = readWav(wavBytes);
    if (!audio) return audio.error();
    auto samples = toSpeechRate(*audio);
    // A recording with samples can still be shorter than one step: 2 samples at 48000 Hz give
    // none.
    if (samples.empty()) return notWav("too short");
    return samples;
}

}  // namespace pallimor
