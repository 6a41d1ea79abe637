#pragma once
// POST /transcribe and POST /note.

#include "core/console.h"
#include "core/main_thread.h"
#include "core/serial_queue.h"
#include "features/voice_notes/notes.h"
#include "features/voice_notes/recent_dictations.h"
#include "features/voice_notes/transcriber.h"
#include "http/routes.h"

namespace pallimor {

class OutcomeLog;

// The largest recording taken: five minutes of 16 kHz mono 16-bit WAV is under 10 MB,
// and a stereo 48 kHz recording of a minute still fits.
constexpr size_t kMostRecordingBytes = size_t(25) << 20;

// "Open notes" reports to `outcomes` when there is a log. POST /transcribe with prepare=1
// and no recording loads a speech engine ahead of the first one (the Voice view opened).
// An upload of a recording that live dictation has just heard is answered with what it heard.
void addVoiceNoteRoutes(RouteTable& routes, Transcriber& transcriber, SpeechEngines& engines, RecentDictations& recent,
                        Notes& notes, SerialQueue& filing,
                        MainThread& mainThread, ConsoleLine say, OutcomeLog* outcomes);

}  // namespace pallimor
