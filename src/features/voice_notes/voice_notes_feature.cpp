/*
 * Wires voice notes together: one set of speech engines is shared by uploaded recordings and live
 * dictation, and both are offered to other features. What dictation hears goes into a shared store
 * that the upload route looks in first.
 */
#include "features/voice_notes/voice_notes_feature.h"

#include "features/voice_notes/recording_file.h"
#include "features/voice_notes/voice_notes_routes.h"
#include "features/offers/outcome_log.h"

namespace pallimor {

// Members are built in declaration order, so temporaryFolder_ copies the path before transcriber_
// takes it by move.
VoiceNotesFeature::VoiceNotesFeature(const FeatureContext& context, VoiceNotesBackends backends)
    : mainThread_(context.mainThread),
      offers_(context.offers),
      say_(context.say),
      temporaryFolder_(backends.temporaryFolder),
      engines_(std::move(backends.speech), std::move(backends.speechModelReadable), context.workers,
               backends.engineLimits),
      transcriber_(engines_, std::move(backends.temporaryFolder), context.say, backends.limits),
      dictation_(engines_, context.workers, recent_),
      notes_(std::move(backends.notes)),
      filing_("notes", context.workers) {
    context.offers.offer<SpeechAccess>(transcriber_);
    context.offers.offer<LiveDictation>(dictation_);
}

// After an explicit stop() this runs it again, so each member's stop() must bear repeating.
VoiceNotesFeature::~VoiceNotesFeature() { stop(); }

void VoiceNotesFeature::addRoutes(RouteTable& routes) {
    addVoiceNoteRoutes(routes, transcriber_, engines_, recent_, *notes_, filing_, mainThread_, say_,
                       offers_.find<OutcomeLog>());
}

void VoiceNotesFeature::start() {
    // Must come before transcriber_.start(), so that no new upload's file is among those removed.
    RecordingFile::removeLeftovers(temporaryFolder_);
    transcriber_.authorize();
    transcriber_.start();
}

void VoiceNotesFeature::stop() {
    dictation_.stop();
    transcriber_.stop();
    engines_.stop();  // after the transcriber, so nothing more is asked of them
    filing_.stop();
}

}  // namespace pallimor
