#pragma once
// Now playing through MPRIS over D-Bus itself: the players on the session bus are watched
// as they come and go (NameOwnerChanged), their state read once and then followed
// (PropertiesChanged, Seeked), and commands sent as method calls. No program is started
// and nothing is polled; between signals a playing track's position moves by its rate.
// The same choice of player and the same nine fields as the AppleScript backend.

#include "core/glib_loop.h"
#include "features/now_playing/artwork_limits.h"
#include "features/now_playing/player_backend.h"
#include "platform/linux/mpris_rules.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GVariant GVariant;

namespace pallimor {

class MprisBusPlayers final : public PlayerBackend {
public:
    // Connects on `loop`'s thread to the bus at `address`; without one (no session bus
    // runs) there are simply no players. Returns once the players there have been read.
    MprisBusPlayers(GLibLoop& loop, std::optional<std::string> address, ArtworkLimits limits = {});
    ~MprisBusPlayers() override;
    MprisBusPlayers(const MprisBusPlayers&) = delete;
    MprisBusPlayers& operator=(const MprisBusPlayers&) = delete;

    bool watch(std::function<void()> onChange) override;
    std::optional<std::string> poll(std::stop_token stop) override;
    void send(const std::string& app, Transport command, std::stop_token stop) override;
    void raise(const std::string& app, std::stop_token stop) override;
    std::optional<std::string> artworkDownload(const std::string& app, const std::string& url) override;
    bool keepsDownload(std::string_view bytes) const override;
    std::optional<std::string> localArtwork(const std::string& app, const std::string& url, std::stop_token stop) override;

private:
    struct Player {
        std::string busName;  // org.mpris.MediaPlayer2.NAME[.INSTANCE]
        std::string owner;    // its unique name, which signals come from
        MprisPlayer shown;    // name, instance, status, track; length in microseconds
        PlayerMotion motion;
        std::chrono::steady_clock::time_point readAt;  // when all its properties were last asked for
    };
    static constexpr std::chrono::seconds kRereadShownAfter{2};
    // The loop's thread only, as are the signal handlers.
    void start();
    void add(const std::string& busName, const std::string& owner);
    void remove(const std::string& busName);
    void readAll(const std::string& busName);
    void readPosition(const std::string& busName);
    void changed();
    Player* find(const std::string& busName);       // with mutex_ held
    Player* byOwner(const std::string& owner);      // with mutex_ held
    void call(const std::string& busName, const char* interface, const char* method);
    std::string busNameFor(const std::string& app) const;

    static void onNameOwnerChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, void*);
    static void onPropertiesChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, void*);
    static void onSeeked(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, void*);

    GLibLoop& loop_;
    const MprisArtwork artwork_;
    GDBusConnection* bus_ = nullptr;
    GCancellable* cancel_ = nullptr;
    std::vector<unsigned> subscriptions_;

    mutable std::mutex mutex_;  // the players and the choice: poll and send run elsewhere
    std::vector<Player> players_;  // in the order they appeared
    std::string chosenName_, chosenBusName_;
    std::mutex listening_;  // held while the listener runs, so watch(nullptr) waits for it
    std::function<void()> onChange_;
};

}  // namespace pallimor
