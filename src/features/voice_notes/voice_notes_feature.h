#pragma once
// Voice notes behind the phone's Voice view: recordings turned into text on the computer
// (POST /transcribe, or live over the phone's media socket, which it offers as LiveDictation)
// and texts filed as notes (POST /note).

#include "core/serial_queue.h"
#include "features/feature.h"
#include "features/voice_notes/dictation.h"
#include "features/voice_notes/notes.h"
#include "features/voice_notes/recent_dictations.h"
#include "features/voice_notes/transcriber.h"

namespace pallimor {

struct VoiceNotesBackends {
    SpeechRecogniserFactory speech;
    std::function<bool()> speechModelReadable;
    std::unique_ptr<Notes> notes;
    std::filesystem::path temporaryFolder;
    TranscriberLimits limits{};
    SpeechEngineLimits engineLimits{};
};

class VoiceNotesFeature final : public Feature {
public:
    VoiceNotesFeature(const FeatureContext& context, VoiceNotesBackends backends);
    ~VoiceNotesFeature() override;

    void addRoutes(RouteTable& routes) override;
    // Removes recordings a stopped service left and prints the permission line; the speech
    // engine loads when the Voice view opens or a recording comes.
    void start() override;
    void stop() override;

private:
    MainThread& mainThread_;
    Offers& offers_;
    ConsoleLine say_;
    std::filesystem::path temporaryFolder_;
    SpeechEngines engines_;
    Transcriber transcriber_;
    RecentDictations recent_;  // what dictation heard, for the upload that follows
    Dictation dictation_;
    std::unique_ptr<Notes> notes_;
    SerialQueue filing_;  // making notes, one at a time
};

}  // namespace pallimor
