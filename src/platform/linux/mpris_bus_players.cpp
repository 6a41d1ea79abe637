/*
 * Follows the media players on a D-Bus bus, reports one of them and passes commands on to it. On
 * the loop's thread, start() subscribes to the players' signals and lists those already running;
 * add() records a player and asks for its properties, and replies and later signals update the
 * record. poll() chooses a player and remembers it, so that send() and raise() reach the same one
 * through busNameFor(). `mutex_` guards the players and the choice, `listening_` the callback;
 * changed() is called after `mutex_` is released.
 */
#include "platform/linux/mpris_bus_players.h"

#include "core/text.h"
#include "platform/linux/session_bus.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>

namespace pallimor {

namespace {

constexpr const char* kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
// Also bounds the blocking calls in start(), which hold up the loop's thread: one for the list of
// names and one for each player in it.
constexpr int kCallTimeoutMs = 3000;

using Clock = std::chrono::steady_clock;

// Holds a GVariant reference for a scope.
struct Held {
    GVariant* value;
    // Takes over a reference the caller already owns and adds none, so a borrowed value must not
    // be put in here.
    ~Held() {
        if (value) g_variant_unref(value);
    }
};

}  // namespace

MprisBusPlayers::MprisBusPlayers(GLibLoop& loop, std::optional<std::string> address, ArtworkLimits limits)
    : loop_(loop), artwork_(limits) {
    // Without an address nothing is connected: poll() finds no player and commands do nothing.
    if (!address) return;
    // Waiting makes the capture of `address` by reference valid, and settles `bus_` before another
    // thread can use this object.
    loop_.runAndWait([this, &address] {
        bus_ = connectToBus(*address);
        if (bus_) start();
    });
}

MprisBusPlayers::~MprisBusPlayers() {
    // On the loop's thread, so no handler runs meanwhile; replies still on their way find
    // their call cancelled and touch nothing of this object.
    loop_.runAndWait([this] {
        // One cancellable covers every property read under way, whichever player it was for.
        if (cancel_) {
            g_cancellable_cancel(cancel_);
            g_object_unref(cancel_);
        }
        for (unsigned id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
        if (bus_) {
            // Closed explicitly, since GDBus's worker holds an open connection and would keep it
            // alive past the unref.
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
    });
}

bool MprisBusPlayers::watch(std::function<void()> onChange) {
    // changed() holds the same lock while it calls, so once this returns, the former callback is
    // no longer running on another thread.
    std::lock_guard lock(listening_);
    onChange_ = std::move(onChange);
    return true;
}

void MprisBusPlayers::start() {
    cancel_ = g_cancellable_new();
    // Subscribed before the names are listed, so a player that starts in between is not missed. If
    // it turns up both ways, add() finds it known and only renews its owner.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        "org.mpris.MediaPlayer2", G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, &MprisBusPlayers::onNameOwnerChanged, this,
        nullptr));
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_, nullptr, "org.freedesktop.DBus.Properties",
                                                                "PropertiesChanged", kPath, kPlayer,
                                                                G_DBUS_SIGNAL_FLAGS_NONE,
                                                                &MprisBusPlayers::onPropertiesChanged, this, nullptr));
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_, nullptr, kPlayer, "Seeked", kPath, nullptr,
                                                                G_DBUS_SIGNAL_FLAGS_NONE, &MprisBusPlayers::onSeeked,
                                                                this, nullptr));
    // The players already there, in the bus's order; each is read as it is added.
    GVariant* names = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    // Without a list, players are still picked up later, as their names change owner.
    if (!names) return;
    Held held{names};
    GVariantIter* iter = nullptr;
    g_variant_get(names, "(as)", &iter);
    const gchar* name = nullptr;
    // `name` points into `names`, which `held` keeps until the function ends.
    while (g_variant_iter_next(iter, "&s", &name)) {
        if (!std::string_view(name).starts_with(kPrefix)) continue;
        GVariant* owner = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                      nullptr, nullptr);
        // The player may have quit after the list was made.
        if (!owner) continue;
        Held heldOwner{owner};
        const gchar* unique = nullptr;
        g_variant_get(owner, "(&s)", &unique);
        add(name, unique);
    }
    g_variant_iter_free(iter);
}

// The pointer is good only while `mutex_` is held: adding or removing a player can move the
// others.
MprisBusPlayers::Player* MprisBusPlayers::find(const std::string& busName) {
    auto it = std::find_if(players_.begin(), players_.end(), [&](const Player& p) { return p.busName == busName; });
    return it == players_.end() ? nullptr : &*it;
}

// Signals carry the sender's unique name (such as ":1.42"), not its MPRIS name, so their player is
// found by owner.
MprisBusPlayers::Player* MprisBusPlayers::byOwner(const std::string& owner) {
    auto it = std::find_if(players_.begin(), players_.end(), [&](const Player& p) { return p.owner == owner; });
    return it == players_.end() ? nullptr : &*it;
}

void MprisBusPlayers::add(const std::string& busName, const std::string& owner) {
    {
        std::lock_guard lock(mutex_);
        if (Player* known = find(busName)) {
            // A name can pass straight from one connection to another; the entry keeps its place,
            // and signals are matched to the new owner.
            known->owner = owner;
        } else {
            // The bus name after the MPRIS prefix: its first part names the player, all of it the instance.
            std::string instance = busName.substr(std::string_view(kPrefix).size());
            Player player;
            player.busName = busName;
            player.owner = owner;
            player.shown.instance = instance;
            // "org.mpris.MediaPlayer2.player.instance7" gives the instance "player.instance7" and
            // the name "player"; an instance without a dot is its own name.
            player.shown.name = instance.substr(0, instance.find('.'));
            player.motion.at = Clock::now();
            player.readAt = player.motion.at;
            players_.push_back(std::move(player));
        }
    }
    // Called with the lock released. The read only starts here; until the reply comes, the player
    // is listed with its names alone.
    readAll(busName);
}

void MprisBusPlayers::remove(const std::string& busName) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(players_, [&](const Player& p) { return p.busName == busName; });
    }
    changed();
}

void MprisBusPlayers::readAll(const std::string& busName) {
    struct Reply {
        MprisBusPlayers* self;
        std::string busName;
    };
    g_dbus_connection_call(
        bus_, busName.c_str(), kPath, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kPlayer),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancel_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Owns the request's data from here on, so it is freed on the error path too. `self`
            // may be used only after the error check, as a cancelled call can outlive the object.
            std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
            GError* error = nullptr;
            GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error) {
                g_error_free(error);  // cancelled (this object is going) or the player is gone
                return;
            }
            Held held{answer};
            GVariant* properties = g_variant_get_child_value(answer, 0);
            Held heldProperties{properties};
            {
                std::lock_guard lock(reply->self->mutex_);
                // Looked up again by name, since the player may have been removed while the reply
                // was on its way.
                if (Player* player = reply->self->find(reply->busName)) applyPlayerProperties(player->shown, player->motion, properties, Clock::now());
            }
            reply->self->changed();
        },
        new Reply{this, busName});
}

void MprisBusPlayers::readPosition(const std::string& busName) {
    struct Reply {
        MprisBusPlayers* self;
        std::string busName;
    };
    g_dbus_connection_call(
        bus_, busName.c_str(), kPath, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kPlayer, "Position"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancel_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
            GError* error = nullptr;
            GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error) {
                g_error_free(error);
                return;
            }
            Held held{answer};
            GVariant* position = nullptr;
            g_variant_get(answer, "(v)", &position);
            // The single value is wrapped as a one-entry dictionary, the form GetAll answers in,
            // so applyPlayerProperties() serves both.
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&builder, "{sv}", "Position", position);
            g_variant_unref(position);
            // A finished builder gives a floating reference; sinking it makes it one that Held can
            // release.
            Held properties{g_variant_ref_sink(g_variant_builder_end(&builder))};
            {
                std::lock_guard lock(reply->self->mutex_);
                Player* player = reply->self->find(reply->busName);
                if (!player) return;
                applyPlayerProperties(player->shown, player->motion, properties.value, Clock::now());
            }
            reply->self->changed();
        },
        new Reply{this, busName});
}

void MprisBusPlayers::changed() {
    // The lock is held during the call, so watch() cannot swap the callback while it runs.
    std::lock_guard lock(listening_);
    if (onChange_) onChange_();
}

void MprisBusPlayers::onNameOwnerChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                                         GVariant* parameters, void* data) {
    auto* self = static_cast<MprisBusPlayers*>(data);
    const gchar *name = nullptr, *before = nullptr, *after = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
    // The namespace match also lets through "org.mpris.MediaPlayer2" itself, which has no instance
    // part to cut out.
    if (!std::string_view(name).starts_with(kPrefix)) return;
    // An empty new owner means the name was given up.
    if (*after) self->add(name, after);
    else self->remove(name);
}

void MprisBusPlayers::onPropertiesChanged(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                                          GVariant* parameters, void* data) {
    auto* self = static_cast<MprisBusPlayers*>(data);
    // The sender decides what a signal carries, so its shape is checked before the second child is
    // read as a dictionary.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariant* changed = g_variant_get_child_value(parameters, 1);
    Held held{changed};
    std::string busName;
    bool reread = false;
    {
        std::lock_guard lock(self->mutex_);
        Player* player = self->byOwner(sender ? sender : "");
        if (!player) return;
        // Copied, because applyPlayerProperties() changes `shown` in place. The title is compared
        // along with the track id, so a new title under the same id counts as a new track.
        const std::string statusBefore = player->shown.status, trackBefore = player->shown.trackID + player->shown.title;
        applyPlayerProperties(player->shown, player->motion, changed, Clock::now());
        // Copied for use after the lock is released, when `player` may no longer be valid.
        busName = player->busName;
        // A new status or track moves the position in ways no signal tells: ask.
        reread = player->shown.status != statusBefore || player->shown.trackID + player->shown.title != trackBefore;
    }
    if (reread) self->readPosition(busName);
    self->changed();
}

void MprisBusPlayers::onSeeked(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                               GVariant* parameters, void* data) {
    auto* self = static_cast<MprisBusPlayers*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(x)"))) return;
    {
        std::lock_guard lock(self->mutex_);
        Player* player = self->byOwner(sender ? sender : "");
        if (!player) return;
        gint64 position = 0;
        g_variant_get(parameters, "(x)", &position);
        // Position and time are set as a pair: poll() works out the current position from both.
        player->motion.position = position;
        player->motion.at = Clock::now();
    }
    self->changed();
}

std::optional<std::string> MprisBusPlayers::poll(std::stop_token) {
    std::optional<std::string> fields;
    std::string reread;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        std::vector<MprisPlayer> shown;
        for (const Player& player : players_) {
            // The position for this moment goes into a copy; the stored player keeps what was last
            // reported.
            MprisPlayer at = player.shown;
            at.position = std::to_string(positionAt(player.shown, player.motion, now));
            shown.push_back(std::move(at));
        }
        const MprisPlayer* chosen = choosePlayer(shown);
        // Kept for busNameFor(), so a command goes to the player just shown. With none chosen both
        // are emptied, and commands go by name alone.
        chosenName_ = chosen ? chosen->name : std::string();
        chosenBusName_ = chosen ? kPrefix + chosen->instance : std::string();
        if (!chosen) return std::nullopt;
        fields = nowPlayingFields(*chosen);
        // Players do not signal every change (a track's length once its file is fully
        // read, say): while someone looks, the player shown is read again now and then.
        if (Player* player = find(chosenBusName_); player && now - player->readAt >= kRereadShownAfter) {
            // Set when the read is asked for, not when it is answered, so polls in the meantime do
            // not ask again.
            player->readAt = now;
            reread = player->busName;
        }
    }
    // Done after `mutex_` is released: a handler on the loop's thread may be waiting for it, and
    // the two would block each other. Only the request is waited for; the reply arrives through
    // changed(), and this poll returns the fields it already had.
    if (!reread.empty()) loop_.runAndWait([this, &reread] { readAll(reread); });
    return fields;
}

void MprisBusPlayers::call(const std::string& busName, const char* interface, const char* method) {
    // No auto-start flag here as well: a command to a player that has quit must not launch it
    // again.
    if (!bus_) return;
    // Answers are not waited for: a player that cannot do it simply does nothing.
    g_dbus_connection_call(bus_, busName.c_str(), kPath, interface, method, nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr, nullptr);
}

// The player the last poll chose when `app` names it, else the player called `app`.
std::string MprisBusPlayers::busNameFor(const std::string& app) const {
    std::lock_guard lock(mutex_);
    // Tried first because two instances can share a name: of "player.instance1" and
    // "player.instance2", both "player", the one shown gets the command, not the first in the
    // list.
    if (!chosenName_.empty() && app == chosenName_) return chosenBusName_;
    for (const Player& player : players_)
        if (toLower(player.shown.name) == toLower(app)) return player.busName;
    return {};
}

void MprisBusPlayers::send(const std::string& app, Transport command, std::stop_token) {
    // An empty bus name means no player matched, and the command is dropped.
    if (auto busName = busNameFor(app); !busName.empty())
        call(busName, kPlayer, command == Transport::playPause ? "PlayPause" : command == Transport::next ? "Next" : "Previous");
}

// MPRIS's Raise; players that cannot raise themselves ignore it.
void MprisBusPlayers::raise(const std::string& app, std::stop_token) {
    if (auto busName = busNameFor(app); !busName.empty()) call(busName, "org.mpris.MediaPlayer2", "Raise");
}

std::optional<std::string> MprisBusPlayers::artworkDownload(const std::string&, const std::string& url) {
    return artwork_.download(url);
}

bool MprisBusPlayers::keepsDownload(std::string_view bytes) const { return artwork_.keepsDownload(bytes); }

std::optional<std::string> MprisBusPlayers::localArtwork(const std::string&, const std::string& url, std::stop_token) {
    return artwork_.local(url);
}

}  // namespace pallimor
