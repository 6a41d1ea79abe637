#pragma once
// Turns uploaded recordings into text. Each recogniser has a queue of its own on the
// worker pool, where its engine loads and decodes, off the "http" queue; each upload is
// written to its own temporary file, decoded by whichever recogniser is free and answered
// from its queue. Each recogniser owns its decoder, so recordings decoded at the same time
// share no state.

#include "core/console.h"
#include "core/serial_queue.h"
#include "core/worker_pool.h"
#include "features/offers/speech_access.h"
#include "features/voice_notes/speech_recogniser.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pallimor {

// The messages the phone shows.
inline constexpr const char* kSpeechNotAllowed =
    "Allow Speech Recognition for the deck on the Mac (System Settings → Privacy & Security)";
inline constexpr const char* kSpeechUnavailable = "Speech recognition is not available on the Mac";
inline constexpr const char* kRecordingNotSaved = "Could not save the recording";
inline constexpr const char* kDidNotCatchThat = "Didn't catch that. Try again a little closer to the tablet";
inline constexpr const char* kSpeechBusy = "Still busy with other recordings. Try again in a moment";
inline constexpr const char* kRecordingTooLong = "That recording is longer than 6 minutes. Record a shorter note";

struct TranscriberLimits {
    unsigned recognisers = 2;
    // Recordings waiting for a free recogniser may hold this much between them; beyond it
    // an upload is turned away rather than let a flood of them fill the memory.
    size_t mostWaitingBytes = size_t(64) << 20;
    // The page records at most five minutes. A longer recording (a WAV of 25 MB at a low
    // rate plays for hours) is refused before any decoding, which would take hours of CPU
    // and gigabytes for it.
    std::chrono::seconds longestRecording{360};
};

class Transcriber final : public SpeechAccess {
public:
    // Exactly one of the two is present.
    using Done = std::function<void(std::optional<std::string> text, std::optional<std::string> error)>;

    Transcriber(SpeechRecogniserFactory factory, WorkerPool& workers, std::filesystem::path temporaryFolder,
                ConsoleLine say, TranscriberLimits limits = {});
    ~Transcriber() override;

    // Loads the engine on each recogniser's queue.
    void start();
    // Waits for the recordings being decoded; recordings still waiting are dropped with
    // their files. Nothing is decoded afterwards.
    void stop();

    // Not determined while the engine loads, authorised once one recogniser has it,
    // restricted when none could load it.
    SpeechPermission permission() const override;
    // Nothing to ask here: the answer is whether the engine loads. While it is loading,
    // the permission line is printed once it has.
    void authorize() override;
    void setOnDecided(std::function<void()> listener) override;

    // Takes the recording (a WAV file's bytes) and returns at once; `done` is called
    // exactly once, from a recogniser's queue or (refusals) before this returns. The
    // locale is accepted for every language: the one model serves them all.
    void transcribe(std::string audio, const std::string& locale, Done done);

    // Recordings waiting for a free recogniser.
    size_t waiting() const;

private:
    struct Job {
        std::string audio;
        Done done;
    };
    struct Recogniser {
        explicit Recogniser(WorkerPool& workers) : queue("speech", workers) {}
        SerialQueue queue;
        std::unique_ptr<SpeechRecogniser> engine;  // on the queue only
        bool busy = false;  // decoding, or about to; under mutex_
    };
    void load(Recogniser& recogniser);
    void work(Recogniser& recogniser);  // decodes what waits until nothing does
    void run(SpeechRecogniser& engine, Job& job);
    void loaded(bool ok);  // with mutex_ held
    unsigned count() const { return std::max(1u, limits_.recognisers); }

    SpeechRecogniserFactory factory_;
    std::filesystem::path temporaryFolder_;
    ConsoleLine say_;
    TranscriberLimits limits_;
    std::vector<std::unique_ptr<Recogniser>> recognisers_;

    mutable std::mutex mutex_;
    std::deque<Job> jobs_;
    size_t waitingBytes_ = 0;
    unsigned loadedOk_ = 0, loadedFailed_ = 0;
    bool announce_ = false;
    std::function<void()> onDecided_;
    bool started_ = false;
    bool stopping_ = false;
};

}  // namespace pallimor
