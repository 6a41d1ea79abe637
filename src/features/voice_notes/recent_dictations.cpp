/*
 * Answers an upload with the text that live dictation already found for the same samples. A
 * dictation's text is stored under a key made by SamplesHash; an upload is first compared by
 * length, and only then decoded, hashed and looked up. Each store and each lookup begins by
 * dropping the entries that are too old.
 */
#include "features/voice_notes/recent_dictations.h"

#include "features/voice_notes/speech_audio.h"

#include <algorithm>
#include <cmath>

namespace pallimor {

void SamplesHash::add(std::span<const int16_t> samples) {
    for (int16_t sample : samples) {
        const auto bits = uint16_t(sample);
        for (uint8_t byte : {uint8_t(bits & 0xFF), uint8_t(bits >> 8)}) {
            hash_ ^= byte;
            hash_ *= 1099511628211ull;
        }
    }
    count_ += samples.size();
}

void RecentDictations::remember(SamplesKey key, std::string text) {
    std::lock_guard lock(mutex_);
    forgetOld();
    // A repeated key loses its old entry and goes to the back, which keeps the deque in the order
    // of age that forgetOld() relies on.
    std::erase_if(entries_, [&](const Entry& entry) { return entry.key == key; });
    entries_.push_back({key, std::move(text), std::chrono::steady_clock::now()});
    while (entries_.size() > std::max<size_t>(1, limits_.most)) entries_.pop_front();
}

std::optional<std::string> RecentDictations::find(SamplesKey key) {
    std::lock_guard lock(mutex_);
    forgetOld();
    for (const auto& entry : entries_)
        if (entry.key == key) return entry.text;
    return std::nullopt;
}

std::optional<std::string> RecentDictations::findRecording(std::string_view wav) {
    auto length = wavDuration(wav);
    if (!length) return std::nullopt;
    // The count the upload's decoding would give, give or take one at another rate.
    const double count = length->count() * kSpeechRate;
    {
        std::lock_guard lock(mutex_);
        forgetOld();
        // A recording of 2.5 s gives 40000, so a kept count from 39999 to 40001 goes on to the
        // hash.
        if (std::none_of(entries_.begin(), entries_.end(),
                         [&](const Entry& entry) { return std::abs(double(entry.key.count) - count) < 2.0; }))
            return std::nullopt;
    }
    // Decoded with the mutex free, so other threads are not held up; find() takes the lock again
    // itself.
    auto samples = speechSamples(wav);
    if (!samples) return std::nullopt;
    SamplesHash hash;
    hash.add(*samples);
    return find(hash.key());
}

void RecentDictations::forgetOld() {
    const auto oldest = std::chrono::steady_clock::now() - limits_.keep;
    while (!entries_.empty() && entries_.front().at < oldest) entries_.pop_front();
}

}  // namespace pallimor
