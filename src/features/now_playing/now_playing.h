#pragma once
// What the computer's music player is playing, with its artwork, and the phone's
// transport commands. Polls, commands and artwork storing all run on the "music" queue
// (on the worker pool: each runs a tool), one at a time; readers on other threads only
// copy under the lock.

#include "core/serial_queue.h"
#include "core/worker_pool.h"
#include "features/now_playing/artwork_download.h"
#include "features/now_playing/now_playing_line.h"
#include "features/now_playing/player_backend.h"
#include "features/offers/media_control.h"
#include "features/offers/now_playing_source.h"

#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pallimor {

struct NowPlayingConfig {
    std::chrono::milliseconds pollPeriod{2000};
    std::chrono::milliseconds settle{250};  // after a command, before the poll that shows its effect
    // A backend that follows the players: with no request for this long, their changes
    // wait (no read, no artwork) until the next request, which is answered from the
    // player as it is then and fetches the new track's artwork.
    std::chrono::milliseconds unwatchedAfter{std::chrono::minutes(1)};
    ArtworkLimits artwork{};
};

class NowPlaying final : public NowPlayingSource, public MediaControl {
public:
    NowPlaying(std::unique_ptr<PlayerBackend> backend, WorkerPool& workers, NowPlayingConfig config = {});
    // Stops first when stop() has not been called.
    ~NowPlaying() override;
    NowPlaying(const NowPlaying&) = delete;
    NowPlaying& operator=(const NowPlaying&) = delete;

    // A polled backend: reads the player at once and then every period; a slow poll delays
    // the next tick, never doubles it. A backend that follows the players: reads it on the
    // first request and then whenever it tells of a change while requests come.
    void start();
    // Ends the timer, a tool or download in flight, and waits for the queue to settle.
    // Nothing runs afterwards; a second call does nothing.
    void stop();

    // Queues "playpause", "next" or "previous" and returns at once; any other word is
    // ignored. The player named in the snapshot gets it (Spotify when none is).
    void control(const std::string& command);
    // The same, for the deck's keys: `done` runs on the queue once it was sent, with an
    // error when no player was there to take it.
    void control(const std::string& command, std::function<void(Result<void>)> done) override;
    // Queues bringing the snapshot's player to the front and returns at once; `done` runs
    // afterwards, with an error when no player was there.
    void openPlayer(std::function<void(Result<void>)> done = {});
    bool playing() const override;

    // The snapshot: {} when no player answered, else the nine keys. From a backend that
    // follows the players, read now (the position as of this moment).
    nlohmann::ordered_json snapshot() const override;
    // The current track's artwork bytes, as the player or the download gave them.
    std::optional<std::string> artwork() const;

private:
    void tick();
    void refresh();
    void refreshSoon();  // one refresh for a burst of changes
    void changed();      // from the backend's thread
    void asked() const;  // a request: wakes the following of changes
    void fetchArtwork(const NowPlayingLine& track);
    void storeArtwork(std::string bytes);
    std::string snapshotApp() const;
    bool hasPlayer() const;  // the snapshot names a player

    const std::unique_ptr<PlayerBackend> backend_;
    const NowPlayingConfig config_;
    SerialQueue queue_;

    mutable std::mutex lock_;  // guards current_, art_ and artID_
    nlohmann::ordered_json current_ = nlohmann::ordered_json::object();
    std::optional<std::string> art_;
    std::string artID_;  // the track whose artwork art_ holds or is being fetched; set on queue_

    std::atomic<bool> followed_{false};  // the backend tells of changes; set by start()
    std::atomic<bool> refreshQueued_{false};
    // When a request last came (steady clock); a change told after unwatchedAfter without
    // one only marks the snapshot stale.
    mutable std::atomic<std::chrono::steady_clock::rep> askedAt_;
    mutable std::atomic<bool> stale_{true};
    boost::asio::steady_timer timer_{queue_.executor()};

    ArtworkDownloads downloads_;
};

}  // namespace pallimor
