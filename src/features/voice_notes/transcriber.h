#pragma once
// Turns uploaded recordings into text. Each upload is written to its own temporary file,
// decoded with an engine borrowed from the speech engines (on their queues, off the
// "http" queue) and answered from there. Each engine has its own decoder, so recordings
// decoded at the same time share no state.

#include "core/console.h"
#include "features/offers/speech_access.h"
#include "features/voice_notes/speech_engines.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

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

    Transcriber(SpeechEngines& engines, std::filesystem::path temporaryFolder, ConsoleLine say,
                TranscriberLimits limits = {});
    ~Transcriber() override;

    // Takes recordings from now on. The engines load when first needed.
    void start();
    // Recordings still waiting are dropped with their files; nothing is decoded afterwards.
    // The engines' owner stops them, which waits for the recordings being decoded.
    void stop();

    // Authorised when the model is there to load, restricted when it is not; not
    // determined until asked.
    SpeechPermission permission() const override;
    // Nothing to ask here: the answer is whether the model can be found and read, which
    // is looked at now (loading it would hold its memory for nobody) and printed.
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
    void lent(std::unique_ptr<SpeechRecogniser> engine);  // decodes the first recording waiting
    void run(SpeechRecogniser& engine, Job& job);
    void decide();  // looks at the model when not yet decided, telling the news once

    SpeechEngines& engines_;
    std::filesystem::path temporaryFolder_;
    ConsoleLine say_;
    TranscriberLimits limits_;

    mutable std::mutex mutex_;
    std::deque<Job> jobs_;
    size_t waitingBytes_ = 0;
    SpeechPermission permission_ = SpeechPermission::notDetermined;
    std::function<void()> onDecided_;
    bool started_ = false;
    bool stopping_ = false;
};

}  // namespace pallimor
