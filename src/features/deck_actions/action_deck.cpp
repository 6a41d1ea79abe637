/*
 * Turns a tap on an action's path into its effect and records how it went. run() finds the kind
 * from the path and hands the work to a tap queue, which joins taps on one path until their run
 * begins and then passes on their count. Each kind of work decides what that count means: steps
 * add up, toggles cancel out in pairs, and one-off actions ignore it. run() gives nothing back, so
 * callers learn the result from the outcome log, which finish() writes. The path strings built in
 * list() are the ones isKnown(), run() and describe() take apart again, so their format has to
 * change in all of them together.
 */
#include "features/deck_actions/action_deck.h"

#include <array>

namespace pallimor {

namespace {

// Paths of built-in actions cannot be taken for a file: they are not absolute.
constexpr std::string_view kOutputPrefix = "pallimor:output:";

// The path identifies the action in requests and outcomes, and the kind decides in run() how it is
// carried out. A kind that run() has no branch for falls through to the screen lock, so a new kind
// needs its own branch there.
struct BuiltIn {
    const char* path;
    const char* name;
    const char* kind;
    const char* icon;
};

// Kept apart from the other keys so that list() can put the sound outputs between the two groups.
// The order here is the order listed.
constexpr std::array kSoundKeys{
    BuiltIn{"pallimor:volume-up", "Volume up", "sound", "audio-volume-high"},
    BuiltIn{"pallimor:volume-down", "Volume down", "sound", "audio-volume-low"},
    BuiltIn{"pallimor:mute", "Mute", "sound", "audio-volume-muted"},
    BuiltIn{"pallimor:mic-mute", "Microphone mute", "sound", "audio-input-microphone"},
};
constexpr std::array kOtherKeys{
    BuiltIn{"pallimor:play-pause", "Play/pause", "media", "media-playback-start"},
    BuiltIn{"pallimor:next-track", "Next track", "media", "media-skip-forward"},
    BuiltIn{"pallimor:previous-track", "Previous track", "media", "media-skip-backward"},
    BuiltIn{"pallimor:next-slide", "Next slide", "presentation", "go-next"},
    BuiltIn{"pallimor:previous-slide", "Previous slide", "presentation", "go-previous"},
    BuiltIn{"pallimor:lock-screen", "Lock screen", "session", "system-lock-screen"},
};

// The result points into the constant tables, so it stays valid after the call; null means the
// path is an output, a user's action or unknown.
const BuiltIn* builtIn(const std::string& path) {
    for (const auto& key : kSoundKeys)
        if (path == key.path) return &key;
    for (const auto& key : kOtherKeys)
        if (path == key.path) return &key;
    return nullptr;
}

// Falls back to the server's id because a description may be empty, which would leave the key
// without a name.
std::string outputName(const SoundOutput& output) {
    return "Output: " + (output.description.empty() ? output.id : output.description);
}

const SoundOutput* findOutput(const std::optional<SoundState>& state, std::string_view id) {
    if (!state) return nullptr;
    for (const auto& output : state->outputs)
        if (output.id == id) return &output;
    return nullptr;
}

}  // namespace

// Members are set up in the order the class declares them, so userActions_ takes its two parts out
// of `backends` before the rest moves into backends_. After that, the user's actions have to be
// read through userActions_, not backends_.
ActionDeck::ActionDeck(DeckActionsBackends backends, OutcomeLog& outcomes, WorkerPool& workers, MainThread& mainThread,
                       ConsoleLine say, std::chrono::milliseconds commandLimit)
    : userActions_(std::move(backends.userActions), std::move(backends.watch), workers, std::move(say)),
      backends_(std::move(backends)),
      outcomes_(outcomes),
      mainThread_(mainThread),
      commandLimit_(commandLimit),
      sound_("sound", workers),
      actions_("actions", workers),
      commands_("commands", workers) {}

// Queued runs hold `this`, so the queues are stopped before the members they use are destroyed.
ActionDeck::~ActionDeck() { stop(); }

void ActionDeck::stop() {
    // A command running now is asked to end through the queue's stop token.
    commands_.stop();
    // userActions_ goes last because runs on the other queues still look up their action in it.
    actions_.stop();
    sound_.stop();
    userActions_.stop();
}

std::vector<ActionEntry> ActionDeck::list() const {
    std::vector<ActionEntry> entries;
    for (const auto& key : kSoundKeys) entries.push_back({key.name, key.path, key.icon});
    // Without a sound backend or a reachable server there are no output keys, though the fixed
    // sound keys stay listed. An output with the id "hdmi" gets the path "pallimor:output:hdmi".
    if (auto state = backends_.sound ? backends_.sound->state() : std::nullopt)
        for (const auto& output : state->outputs)
            entries.push_back({outputName(output), std::string(kOutputPrefix) + output.id, "audio-speakers"});
    for (const auto& key : kOtherKeys) entries.push_back({key.name, key.path, key.icon});
    // Drawn from their own file's Icon.
    for (const auto& action : *userActions_.current()) entries.push_back({action.name, action.path, ""});
    return entries;
}

bool ActionDeck::isKnown(const std::string& path) const {
    if (builtIn(path)) return true;
    // Only the output prefix is tested, so any other path that is not built in is looked up among
    // the user's actions.
    if (!path.starts_with(kOutputPrefix)) return userActions_.find(path).has_value();
    if (!backends_.sound) return false;
    // An output counts as known only while the server reports it, so its path stops being accepted
    // when the device goes or the server cannot be reached.
    return findOutput(backends_.sound->state(), std::string_view(path).substr(kOutputPrefix.size())) != nullptr;
}

void ActionDeck::run(const std::string& path) {
    const BuiltIn* key = builtIn(path);
    if (!key && !path.starts_with(kOutputPrefix)) return runUser(path);
    std::string_view kind = key ? key->kind : "sound";  // the rest are outputs
    if (kind == "sound")
        return soundTaps_.tap(path, [this, path](int taps) { finish(path, runSound(path, taps)); });
    if (kind == "media") {
        // The command is chosen by path; a media key that is neither of the two named here is sent
        // as "previous".
        std::string command = path == "pallimor:play-pause" ? "playpause" : path == "pallimor:next-track" ? "next" : "previous";
        // Not wrapped in finish() like the others: the player answers through a callback, so
        // runMedia() reports for itself.
        return actionTaps_.tap(path, [this, path, command](int taps) { runMedia(path, command, taps); });
    }
    if (kind == "presentation") {
        Shortcut keys{{}, path == "pallimor:next-slide" ? "Page_Down" : "Page_Up"};
        return actionTaps_.tap(path, [this, path, keys](int taps) { finish(path, runKeys(keys, taps)); });
    }
    // What remains is the session kind. The count is ignored, since locking once is enough.
    actionTaps_.tap(path, [this, path](int) { finish(path, runLock()); });
}

Result<std::string> ActionDeck::runSound(const std::string& path, int taps) {
    SoundControl* sound = backends_.sound.get();
    if (!sound) return Error{kSoundServerUnreachable};
    if (path == "pallimor:volume-up" || path == "pallimor:volume-down") {
        // Joined taps become one change: three taps on volume down ask for -15 in a single call.
        auto volume = sound->changeVolume((path == "pallimor:volume-up" ? 5 : -5) * taps);
        if (!volume) return volume.error();
        return "Volume " + std::to_string(*volume) + " %";
    }
    // Two taps on a toggle while one waited leave it as it was.
    if (path == "pallimor:mute" || path == "pallimor:mic-mute") {
        const bool mic = path == "pallimor:mic-mute";
        // An odd count has the effect of one toggle, so three taps switch once and two never reach
        // the server.
        if (taps % 2 == 0) return std::string("Unchanged");
        auto muted = mic ? sound->toggleMicMute() : sound->toggleMute();
        if (!muted) return muted.error();
        return std::string(mic ? (*muted ? "Microphone muted" : "Microphone on") : (*muted ? "Muted" : "Sound on"));
    }
    // run() sends only sound paths here and the fixed ones returned above, so this one carries the
    // output prefix. The count is not used, as choosing the same output again changes nothing.
    std::string id = path.substr(kOutputPrefix.size());
    if (auto used = sound->useOutput(id); !used) return used.error();
    const SoundOutput* output = findOutput(sound->state(), id);
    return output ? outputName(*output) : "Output: " + id;
}

Result<std::string> ActionDeck::runKeys(const Shortcut& keys, int taps) {
    if (!backends_.keys) return Error{"Keys cannot be pressed on this desktop"};
    // Stops at the first failed press, so with three taps an error may follow one or two presses
    // that did go through.
    for (int i = 0; i < taps; ++i)
        if (auto pressed = backends_.keys->press(keys); !pressed) return pressed.error();
    return taps == 1 ? std::string("Pressed") : "Pressed " + std::to_string(taps) + " times";
}

Result<std::string> ActionDeck::runLock() {
    if (!backends_.locker) return Error{"The session cannot be locked here"};
    if (auto locked = backends_.locker->lock(); !locked) return locked.error();
    return std::string("Locked");
}

void ActionDeck::runMedia(const std::string& path, const std::string& command, int taps) {
    // Read once into a local, so the null check and the calls below use the same pointer.
    MediaControl* media = media_;
    if (!media) return finish(path, Error{"Media keys need now playing, which is not running"});
    // Play/pause tapped twice while waiting is no change; skips are each sent.
    int sends = command == "playpause" ? taps % 2 : taps;
    if (sends == 0) return finish(path, std::string("Unchanged"));
    for (int i = 0; i < sends; ++i) {
        // Only the last answer is recorded, so a run of three skips leaves one outcome, not three.
        bool last = i + 1 == sends;
        media->control(command, [this, path, last](Result<void> sent) {
            if (!last) return;
            if (!sent) return finish(path, sent.error());
            finish(path, std::string("Sent to the player"));
        });
    }
}

void ActionDeck::runUser(const std::string& path) {
    // This first lookup only picks the queue and turns away an action that is already gone; what
    // runs is read again later.
    auto action = userActions_.find(path);
    if (!action) return finish(path, Error{"This action is no longer defined"});
    // Each run acts on the file as it reads when the run begins: it may have changed since the tap.
    auto current = [this, path]() -> Result<UserAction> {
        if (auto now = userActions_.find(path)) return *now;
        return Error{"This action is no longer defined"};
    };
    switch (action->does) {
    case UserAction::Does::command:
        // Once however many taps joined the run: a command is not a step to repeat.
        return commandTaps_.tap(path, [this, path, current](int) {
            auto now = current();
            if (!now) return finish(path, now.error());
            // The stop token lets stop() end a command before its time limit is up.
            finish(path, runUserCommand(*now, commandLimit_, commands_.stopToken()));
        });
    case UserAction::Does::link:
        return actionTaps_.tap(path, [this, path, current](int) {
            auto now = current();
            if (!now) return finish(path, now.error());
            openLink(path, now->link);
        });
    case UserAction::Does::shortcut:
        return actionTaps_.tap(path, [this, path, current](int taps) {
            auto now = current();
            if (!now) return finish(path, now.error());
            finish(path, runKeys(now->shortcut, taps));
        });
    }
}

void ActionDeck::openLink(const std::string& path, const std::string& uri) {
    if (!backends_.openLink) return finish(path, Error{"Links cannot be opened here"});
    // The run on the actions queue ends once this is posted; the outcome is recorded after the
    // link has been handed over.
    mainThread_.post([this, path, uri] {
        auto opened = backends_.openLink(uri);
        if (!opened) return finish(path, opened.error());
        finish(path, std::string("Opened"));
    });
}

void ActionDeck::finish(const std::string& path, const Result<std::string>& outcome) {
    if (outcome) outcomes_.record(path, true, *outcome);
    else outcomes_.record(path, false, outcome.error().message);
}

nlohmann::ordered_json ActionDeck::describe() const {
    auto out = nlohmann::ordered_json::object();
    // Taken once, so the values of all sound keys come from the same moment.
    const auto state = backends_.sound ? backends_.sound->state() : std::nullopt;
    for (const auto& entry : list()) {
        const BuiltIn* key = builtIn(entry.path);
        // Stays null for keys without a state, such as slides, the lock and the user's actions,
        // and for sound keys while the server cannot be reached.
        nlohmann::ordered_json value = nullptr;
        if (state && entry.path.starts_with(kOutputPrefix))
            value = entry.path.substr(kOutputPrefix.size()) == state->currentOutput;
        else if (state && (entry.path == "pallimor:volume-up" || entry.path == "pallimor:volume-down"))
            value = state->volumePercent;
        else if (state && entry.path == "pallimor:mute")
            value = state->muted;
        else if (state && entry.path == "pallimor:mic-mute")
            value = state->micMuted;
        else if (MediaControl* media = media_; media && entry.path == "pallimor:play-pause")
            value = media->playing();
        const char* kind = key ? key->kind : entry.path.starts_with(kOutputPrefix) ? "sound" : "user";
        out[entry.path] = {{"kind", kind}, {"state", value}};
    }
    return out;
}

}  // namespace pallimor
