#pragma once
// Live dictation: the words of audio that a phone streams, heard as it arrives. Each
// session (one phone's connection) has a queue of its own on the worker pool, where its
// engine hears the audio, so a phone dictating never holds up the media socket's queue nor
// another phone. An engine is borrowed when a dictation starts and given back once its
// final text is out. The final text is kept a while (RecentDictations) for the upload of
// the same recording that follows.

#include "core/serial_queue.h"
#include "core/worker_pool.h"
#include "features/offers/live_dictation.h"
#include "features/voice_notes/recent_dictations.h"
#include "features/voice_notes/speech_engines.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pallimor {

struct DictationLimits {
    // The words so far go to the phone at most this often, and only when they changed.
    std::chrono::milliseconds partialEvery{300};
    // As for uploads: beyond this the audio is not heard and the dictation ends in an error.
    std::chrono::seconds longestRecording{360};
};

class Dictation final : public LiveDictation {
public:
    Dictation(SpeechEngines& engines, WorkerPool& workers, RecentDictations& recent, DictationLimits limits = {});
    ~Dictation() override;

    std::unique_ptr<Session> open(Reply reply) override;
    // Waits for what the sessions' engines are hearing now and hears nothing more; their
    // phones get no further reply. Sessions opened afterwards hear nothing.
    void stop();

private:
    class Run;
    class Handle;

    SpeechEngines& engines_;
    WorkerPool& workers_;
    RecentDictations& recent_;
    const DictationLimits limits_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<Run>> runs_;
    bool stopped_ = false;
};

}  // namespace pallimor
