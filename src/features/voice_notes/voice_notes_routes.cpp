/*
 * Answers the phone's two voice requests without holding up the "http" queue. A recording is
 * answered from what dictation already heard, or else goes to the transcriber, whose callback
 * answers later. Notes are made on the filing queue, and opening them runs on the main thread.
 */
#include "features/voice_notes/voice_notes_routes.h"

#include "core/text.h"
#include "features/offers/outcome_log.h"

namespace pallimor {

void addVoiceNoteRoutes(RouteTable& routes, Transcriber& transcriber, SpeechEngines& engines, RecentDictations& recent,
                        Notes& notes, SerialQueue& filing, MainThread& mainThread, ConsoleLine say, OutcomeLog* outcomes) {
    using Connection = std::shared_ptr<HTTPConnection>;

    routes.add("POST", "/transcribe", [&transcriber, &engines, &recent](const HTTPRequest& request, const Connection& connection) {
        // With a body, prepare=1 is ignored and the recording is transcribed as usual.
        if (request.param("prepare") == "1" && request.body.empty()) {
            // Without permission nothing is loaded, yet the phone still gets 200.
            if (transcriber.permission() == SpeechPermission::authorised) engines.prepare();
            return connection->respond(200, "ok");
        }
        // A match saves decoding the same recording a second time.
        if (auto heard = recent.findRecording(request.body)) return connection->respondJSON({{"text", *heard}});
        std::string lang = request.param("lang");
        // The answer may come from a recogniser thread: answering is safe from any thread.
        transcriber.transcribe(request.body, lang.empty() ? "en-IN" : lang,
                               [connection](std::optional<std::string> text, std::optional<std::string> error) {
                                   if (text) return connection->respondJSON({{"text", *text}});
                                   connection->respond(500, error.value_or("failed"));
                               });
    }, {.maxBody = kMostRecordingBytes});

    routes.add("POST", "/note", [&notes, &filing, &mainThread, say, outcomes](const HTTPRequest& request, const Connection& connection) {
        if (request.param("open") == "1") {
            // Answered before the opening is tried, so a failure reaches only the console and the
            // log, not the phone.
            connection->respond(200, "ok");
            mainThread.post([&notes, say, outcomes] {
                auto opened = notes.open();
                if (!opened) say(opened.error().message);
                // Logged under a name of its own: "Open notes" has no path.
                if (outcomes) outcomes->record("pallimor:open-notes", opened.ok(), opened ? "Opened the notes" : opened.error().message);
            });
            return;
        }
        // A text of spaces alone trims to nothing and gets 400, so no blank note is queued.
        std::string text = trimmed(request.param("text"));
        if (text.empty()) return connection->respond(400, "empty note");
        // The captured connection stays alive until its turn on the queue comes.
        filing.post([&notes, text = std::move(text), connection] {
            // add() returns an error or nothing, so a value here means the note failed.
            if (auto error = notes.add(text)) return connection->respond(500, *error);
            connection->respond(200, "ok");
        });
    }, {.maxBody = size_t(1) << 20});  // a note's text
}

}  // namespace pallimor
