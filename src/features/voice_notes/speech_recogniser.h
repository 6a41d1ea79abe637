#pragma once
// The speech engine behind voice notes. One recogniser decodes one recording at a time;
// the transcriber gives each of its threads its own, so no decoder state is shared.

#include "core/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pallimor {

class SpeechRecogniser {
public:
    virtual ~SpeechRecogniser() = default;
    // The words heard in 16 kHz mono samples; an empty text when nothing was.
    virtual std::string recognise(const std::vector<int16_t>& samples) = 0;
};

// Loads the engine and its model (slow: done once per thread, off the "http" queue).
using SpeechRecogniserFactory = std::function<Result<std::unique_ptr<SpeechRecogniser>>()>;

}  // namespace pallimor
