/*
 * Wires one transcriber, one notes store and a queue for filing notes into the service: it offers
 * speech access to other features at construction, passes all three to the routes, and stops the
 * transcriber before the filing queue.
 */
#include "features/voice_notes/voice_notes_feature.h"

#include "features/voice_notes/recording_file.h"
#include "features/voice_notes/voice_notes_routes.h"
#include "features/offers/outcome_log.h"

namespace pallimor {

VoiceNotesFeature::VoiceNotesFeature(const FeatureContext& context, VoiceNotesBackends backends)
    : mainThread_(context.mainThread),
      offers_(context.offers),
      say_(context.say),
      temporaryFolder_(backends.temporaryFolder),
      transcriber_(std::move(backends.speech), context.workers, std::move(backends.temporaryFolder), context.say,
                   backends.limits),
      notes_(std::move(backends.notes)),
      filing_("notes", context.workers) {
    context.offers.offer<SpeechAccess>(transcriber_);
}

VoiceNotesFeature::~VoiceNotesFeature() { stop(); }

void VoiceNotesFeature::addRoutes(RouteTable& routes) {
    addVoiceNoteRoutes(routes, transcriber_, *notes_, filing_, mainThread_, say_, offers_.find<OutcomeLog>());
}

void VoiceNotesFeature::start() {
    // Done before the transcriber starts, since run() writes its recordings to the same folder and
    // a later sweep could delete one in use.
    RecordingFile::removeLeftovers(temporaryFolder_);
    transcriber_.authorize();  // first, so the line comes however fast the model loads
    transcriber_.start();
}

void VoiceNotesFeature::stop() {
    transcriber_.stop();
    filing_.stop();
}

}  // namespace pallimor
