#pragma once
// The speech engine behind voice notes. One recogniser decodes one recording at a time;
// whoever holds it uses it from one thread at a time, so no decoder state is shared.

#include "core/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pallimor {

class SpeechRecogniser {
public:
    virtual ~SpeechRecogniser() = default;
    // The words heard in 16 kHz mono samples; an empty text when nothing was.
    virtual std::string recognise(const std::vector<int16_t>& samples) = 0;

    // Live dictation: one recording decoded as its audio arrives. listen() begins it (and
    // drops one still open), hear() gives the next samples, heardSoFar() the words so far
    // (cheap enough to ask a few times a second), finish() ends it with all its words.
    // An engine that cannot decode as audio arrives keeps the samples and hears them all
    // at the end.
    virtual void listen() { pending_.clear(); }
    virtual void hear(std::span<const int16_t> samples) { pending_.insert(pending_.end(), samples.begin(), samples.end()); }
    virtual std::string heardSoFar() { return {}; }
    virtual std::string finish() {
        std::vector<int16_t> all;
        all.swap(pending_);
        return recognise(all);
    }

private:
    std::vector<int16_t> pending_;
};

// Loads the engine and its model (slow: done off the "http" queue).
using SpeechRecogniserFactory = std::function<Result<std::unique_ptr<SpeechRecogniser>>()>;

}  // namespace pallimor
