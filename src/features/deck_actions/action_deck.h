#pragma once
// The deck's keys that are not applications: sound (volume, mute, one key per output, the
// microphone), media (through now playing's player), slides, the session lock, and the
// user's own actions (a command, a link, a shortcut). Each has a path the catalogue lists,
// a kind the chooser groups by and, where it has one, a state the key shows. Taps run on
// three queues on the worker pool: "sound" (the sound server answers in a moment),
// "actions" (keys, the lock, links) and "commands" (the user's commands, which may take
// seconds), so a slow lock never holds the volume and a slow command never holds a slide.

#include "core/console.h"
#include "core/main_thread.h"
#include "core/serial_queue.h"
#include "core/worker_pool.h"
#include "features/deck_actions/deck_actions_backends.h"
#include "features/deck_actions/tap_queue.h"
#include "features/deck_actions/user_command.h"
#include "features/deck_actions/watched_user_actions.h"
#include "features/offers/deck_actions.h"
#include "features/offers/media_control.h"
#include "features/offers/outcome_log.h"

#include <nlohmann/json.hpp>

#include <atomic>

namespace pallimor {

class ActionDeck final : public DeckActions {
public:
    // Links open on `mainThread`; a user's action file that cannot be read is told to `say`.
    // A command still running after `commandLimit` is ended.
    ActionDeck(DeckActionsBackends backends, OutcomeLog& outcomes, WorkerPool& workers, MainThread& mainThread,
               ConsoleLine say, std::chrono::milliseconds commandLimit = kCommandTimeLimit);
    ~ActionDeck() override;

    // Before start-up's routes answer: the player's transport, when now playing runs.
    void useMedia(MediaControl* media) { media_ = media; }
    // Reads the user's actions and follows their folder.
    void start() { userActions_.start(); }
    // Ends the runs in flight (a command too) and refuses later taps. A second call does nothing.
    void stop();

    std::vector<ActionEntry> list() const override;
    bool isKnown(const std::string& path) const override;
    void run(const std::string& path) override;

    // {PATH: {"kind": "sound"|"media"|"presentation"|"session"|"user", "state": …}} for
    // every action listed; the state is the volume in % (volume keys), true when muted (mute
    // keys), true for the current output, true while the player plays (play/pause), or null.
    nlohmann::ordered_json describe() const;

private:
    Result<std::string> runSound(const std::string& path, int taps);
    Result<std::string> runKeys(const Shortcut& keys, int taps);
    Result<std::string> runLock();
    void runMedia(const std::string& path, const std::string& command, int taps);
    void runUser(const std::string& path);
    void openLink(const std::string& path, const std::string& uri);
    void finish(const std::string& path, const Result<std::string>& outcome);

    WatchedUserActions userActions_;  // made from the backends before the rest is kept
    const DeckActionsBackends backends_;
    OutcomeLog& outcomes_;
    MainThread& mainThread_;
    const std::chrono::milliseconds commandLimit_;
    std::atomic<MediaControl*> media_{nullptr};
    SerialQueue sound_;
    SerialQueue actions_;
    SerialQueue commands_;
    TapQueue soundTaps_{sound_};
    TapQueue actionTaps_{actions_};
    TapQueue commandTaps_{commands_};
};

}  // namespace pallimor
