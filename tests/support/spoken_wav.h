#pragma once
// Test support: real speech for the recogniser, made at test time with flite (its "kal16"
// voice unless told: 16 kHz mono 16-bit WAV), and WAV files built from samples.

#include "fake_tool.h"
#include "running_program.h"

#include "core/files.h"
#include "core/tool_runner.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pallimor::test {

// `sentence` spoken by flite's `voice`, as a WAV file's bytes; empty when flite is missing or fails.
inline std::string spoken(const std::string& sentence, const std::string& voice = "kal16") {
    TempFolder folder;
    auto wav = folder.path() / "speech.wav";
    ToolResult made = runTool({.program = "flite", .arguments = {"-voice", voice, "-t", sentence, "-o", wav.string()},
                               .timeout = std::chrono::seconds(30)});
    if (!made.succeeded()) return {};
    return readFile(wav).value_or(std::string());
}

// A WAV file: `format` 1 (integer PCM) or 3 (float), samples already laid out as bytes.
inline std::string wavFile(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, const std::string& data,
                           std::optional<uint32_t> dataSize = std::nullopt) {
    auto le = [](uint64_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xFF);
        return out;
    };
    std::string fmt = le(format, 2) + le(channels, 2) + le(rate, 4) + le(rate * channels * bits / 8, 4) +
                      le(channels * bits / 8, 2) + le(bits, 2);
    std::string body = "WAVE" + std::string("fmt ") + le(fmt.size(), 4) + fmt + "data" +
                       le(dataSize.value_or(uint32_t(data.size())), 4) + data;
    return "RIFF" + le(body.size(), 4) + body;
}

// 16-bit mono samples as WAV data bytes.
inline std::string pcm16(const std::vector<int16_t>& samples) {
    std::string out;
    for (int16_t s : samples) out += {char(uint16_t(s) & 0xFF), char(uint16_t(s) >> 8)};
    return out;
}

}  // namespace pallimor::test
