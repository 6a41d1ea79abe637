#pragma once
// What live dictation heard lately, so that the upload of the same recording that follows
// it is answered at once instead of decoded a second time. A recording is known by its
// samples as the upload's decoding gives them (16 kHz mono): their count and a hash of
// them. Only a few minutes' worth and a few recordings are kept.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pallimor {

struct SamplesKey {
    uint64_t hash = 0;
    size_t count = 0;
    friend bool operator==(const SamplesKey&, const SamplesKey&) = default;
};

// Made as the samples arrive, chunk by chunk; any split gives the same key.
class SamplesHash {
public:
    void add(std::span<const int16_t> samples);
    SamplesKey key() const { return {hash_, count_}; }

private:
    uint64_t hash_ = 14695981039346656037ull;  // FNV-1a
    size_t count_ = 0;
};

struct RecentDictationLimits {
    size_t most = 8;
    std::chrono::minutes keep{10};
};

class RecentDictations {
public:
    explicit RecentDictations(RecentDictationLimits limits = {}) : limits_(limits) {}

    // A dictation's final text. Safe from any thread.
    void remember(SamplesKey key, std::string text);
    // The text of a recent dictation with these samples.
    std::optional<std::string> find(SamplesKey key);
    // The same for an uploaded WAV file. Only a recording as long as one that is kept is
    // decoded to be compared; for any other the answer is nothing, at once.
    std::optional<std::string> findRecording(std::string_view wav);

private:
    struct Entry {
        SamplesKey key;
        std::string text;
        std::chrono::steady_clock::time_point at;
    };
    void forgetOld();  // with mutex_ held

    const RecentDictationLimits limits_;
    std::mutex mutex_;
    std::deque<Entry> entries_;  // oldest first
};

}  // namespace pallimor
