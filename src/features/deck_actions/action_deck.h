#pragma once
// The deck's keys that are not applications: sound (volume, mute, one key per output, the
// microphone), media (through now playing's player), slides and the session lock. Each has
// a path the catalogue lists, a kind the chooser groups by and, where it has one, a state
// the key shows. Taps run on two queues on the worker pool: "sound" (the sound server
// answers in a moment) and "actions" (keys, the lock), so a slow lock never holds the volume.

#include "core/serial_queue.h"
#include "core/worker_pool.h"
#include "features/deck_actions/deck_actions_backends.h"
#include "features/deck_actions/tap_queue.h"
#include "features/offers/deck_actions.h"
#include "features/offers/media_control.h"
#include "features/offers/outcome_log.h"

#include <nlohmann/json.hpp>

#include <atomic>

namespace pallimor {

class ActionDeck final : public DeckActions {
public:
    ActionDeck(DeckActionsBackends backends, OutcomeLog& outcomes, WorkerPool& workers);
    ~ActionDeck() override;

    // Before start-up's routes answer: the player's transport, when now playing runs.
    void useMedia(MediaControl* media) { media_ = media; }
    // Ends the runs in flight and refuses later taps. A second call does nothing.
    void stop();

    std::vector<ActionEntry> list() const override;
    bool isKnown(const std::string& path) const override;
    void run(const std::string& path) override;

    // {PATH: {"kind": "sound"|"media"|"presentation"|"session", "state": …}} for every
    // action listed; the state is the volume in % (volume keys), true when muted (mute
    // keys), true for the current output, true while the player plays (play/pause), or null.
    nlohmann::ordered_json describe() const;

private:
    Result<std::string> runSound(const std::string& path, int taps);
    Result<std::string> runKeys(const std::string& key, int taps);
    Result<std::string> runLock();
    void runMedia(const std::string& path, const std::string& command, int taps);
    void finish(const std::string& path, const Result<std::string>& outcome);

    const DeckActionsBackends backends_;
    OutcomeLog& outcomes_;
    std::atomic<MediaControl*> media_{nullptr};
    SerialQueue sound_;
    SerialQueue actions_;
    TapQueue soundTaps_{sound_};
    TapQueue actionTaps_{actions_};
};

}  // namespace pallimor
