#include "features/now_playing/now_playing.h"

#include <thread>


namespace pallimor {

namespace {

// Commands still go out without a player (AppleScript starts Spotify for them), but the
// phone is told the truth about them.
constexpr const char* kNoPlayer = "No music player is running";

std::optional<Transport> transportFor(const std::string& command) {
    if (command == "playpause") return Transport::playPause;
    if (command == "next") return Transport::next;
    if (command == "previous") return Transport::previous;
    return std::nullopt;
}

}  // namespace

NowPlaying::NowPlaying(std::unique_ptr<PlayerBackend> backend, WorkerPool& workers, NowPlayingConfig config)
    : backend_(std::move(backend)),
      config_(config),
      queue_("music", workers),
      askedAt_((std::chrono::steady_clock::now() - config.unwatchedAfter).time_since_epoch().count()),
      downloads_(config.artwork, workers) {}

NowPlaying::~NowPlaying() { stop(); }

void NowPlaying::stop() {
    if (followed_) backend_->watch(nullptr);
    downloads_.stop();
    queue_.stop();  // ends a tool still running and waits for it
}

void NowPlaying::start() {
    // Nothing is read until someone asks (stale_ starts true).
    followed_ = backend_->watch([this] { changed(); });
    if (followed_) return;
    queue_.post([this] {
        timer_.expires_at(std::chrono::steady_clock::now());
        tick();
    });
}

void NowPlaying::changed() {
    // Marked first: a request that comes meanwhile either sees the mark or is seen here.
    stale_ = true;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (std::chrono::steady_clock::duration(now - askedAt_.load()) >= config_.unwatchedAfter) return;  // nobody looks
    if (stale_.exchange(false)) refreshSoon();
}

// Readers are const; what they wake is the queue's work, not theirs.
void NowPlaying::asked() const {
    if (!followed_) return;
    askedAt_ = std::chrono::steady_clock::now().time_since_epoch().count();
    if (stale_.exchange(false)) const_cast<NowPlaying*>(this)->refreshSoon();
}

void NowPlaying::refreshSoon() {
    if (refreshQueued_.exchange(true)) return;
    queue_.post([this] {
        refreshQueued_ = false;
        refresh();
    });
}

void NowPlaying::tick() {
    timer_.async_wait([this](const boost::system::error_code& error) {
        if (error) return;
        refresh();
        // Measured from the first tick so the beat does not drift; a poll that overran
        // its period gets one tick a full period later, not a burst.
        auto now = std::chrono::steady_clock::now();
        auto next = timer_.expiry() + config_.pollPeriod;
        timer_.expires_at(next < now ? now + config_.pollPeriod : next);
        tick();
    });
}

void NowPlaying::refresh() {
    auto output = backend_->poll(queue_.stopToken());
    auto track = output ? parseNowPlaying(*output) : std::nullopt;
    if (!track) {
        // The artwork stays: a track that comes back after a silent spell keeps it.
        std::lock_guard lock(lock_);
        current_ = nlohmann::ordered_json::object();
        return;
    }
    auto snapshot = track->snapshot;
    {
        std::lock_guard lock(lock_);
        if (track->id == artID_) {
            snapshot["hasArt"] = art_.has_value();
            current_ = std::move(snapshot);
            return;
        }
        artID_ = track->id;
        art_.reset();
        snapshot["hasArt"] = false;
        current_ = std::move(snapshot);
    }
    fetchArtwork(*track);
}

// Once per track id: a failed fetch is not retried while the same track plays on.
void NowPlaying::fetchArtwork(const NowPlayingLine& track) {
    if (auto url = backend_->artworkDownload(track.app, track.artURL)) {
        downloads_.fetch(*url, [this, id = track.id](std::optional<std::string> body) {
            if (!body || !backend_->keepsDownload(*body)) return;
            queue_.post([this, id, body = std::move(*body)]() mutable {
                // The track changed while the cover was on its way: it is not this one's.
                if (std::lock_guard lock(lock_); artID_ != id) return;
                storeArtwork(std::move(body));
            });
        });
        return;
    }
    if (auto bytes = backend_->localArtwork(track.app, track.artURL, queue_.stopToken())) storeArtwork(std::move(*bytes));
}

void NowPlaying::storeArtwork(std::string bytes) {
    std::lock_guard lock(lock_);
    art_ = std::move(bytes);
    // Only the snapshot of this very track says so; an empty one stays empty.
    if (current_.contains("id") && current_["id"] == artID_) current_["hasArt"] = true;
}

std::string NowPlaying::snapshotApp() const {
    std::lock_guard lock(lock_);
    auto app = current_.find("app");
    return app != current_.end() && app->is_string() ? app->get<std::string>() : "Spotify";
}

void NowPlaying::control(const std::string& command) { control(command, {}); }

void NowPlaying::control(const std::string& command, std::function<void(Result<void>)> done) {
    auto transport = transportFor(command);
    if (!transport) return;
    asked();  // a refresh it queues runs first, so the command goes to the player there is now
    queue_.post([this, transport = *transport, done = std::move(done)] {
        const bool anyPlayer = hasPlayer();
        backend_->send(snapshotApp(), transport, queue_.stopToken());
        if (done) done(anyPlayer ? Result<void>() : Result<void>(Error{kNoPlayer}));
        // Give the player a moment, then show the command's effect without waiting for a
        // tick, before the next command is sent (this queue is on the worker pool: waiting
        // here holds nothing else up).
        std::this_thread::sleep_for(config_.settle);
        if (!queue_.stopToken().stop_requested()) refresh();
    });
}

void NowPlaying::openPlayer(std::function<void(Result<void>)> done) {
    asked();
    queue_.post([this, done = std::move(done)] {
        const bool anyPlayer = hasPlayer();
        backend_->raise(snapshotApp(), queue_.stopToken());
        if (done) done(anyPlayer ? Result<void>() : Result<void>(Error{kNoPlayer}));
    });
}

bool NowPlaying::hasPlayer() const {
    std::lock_guard lock(lock_);
    return current_.contains("app");
}

bool NowPlaying::playing() const {
    if (followed_) {
        auto snapshot = this->snapshot();
        auto playing = snapshot.find("playing");
        return playing != snapshot.end() && playing->is_boolean() && playing->get<bool>();
    }
    std::lock_guard lock(lock_);
    auto playing = current_.find("playing");
    return playing != current_.end() && playing->is_boolean() && playing->get<bool>();
}

nlohmann::ordered_json NowPlaying::snapshot() const {
    if (!followed_) {
        std::lock_guard lock(lock_);
        return current_;
    }
    // Read now, so a playing track's position is where it is; the cover is this track's
    // once the queue has seen it (a new track brings its refresh at once).
    asked();
    auto output = backend_->poll({});
    auto track = output ? parseNowPlaying(*output) : std::nullopt;
    if (!track) return nlohmann::ordered_json::object();
    auto snapshot = track->snapshot;
    std::lock_guard lock(lock_);
    snapshot["hasArt"] = track->id == artID_ && art_.has_value();
    return snapshot;
}

std::optional<std::string> NowPlaying::artwork() const {
    asked();
    std::lock_guard lock(lock_);
    return art_;
}

}  // namespace pallimor
