/*
 * Presses keyboard shortcuts through the desktop portal's remote keyboard, over D-Bus. A press
 * turns key names into keysyms, opens a portal session if none is held, and sends each key down
 * and up; the session then stays open for later presses. Opening one takes CreateSession,
 * SelectDevices and Start in that order, each a call whose real answer comes later as a Response
 * signal that request() waits for. The mutex is held for a whole press, approval wait included, so
 * the connection, session and token counter belong to one thread at a time.
 */
#include "platform/linux/portal_keys.h"

#include "core/files.h"
#include "core/text.h"
#include "platform/linux/keysyms.h"
#include "platform/linux/session_bus.h"

#include <gio/gio.h>

#include <algorithm>

namespace pallimor {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
// Bounds the reply to one method call. The user's decision is not covered: it comes as a signal
// after the reply, and approvalWait_ bounds that.
constexpr int kCallTimeoutMs = 5000;
constexpr guint32 kKeyboard = 1;
constexpr guint32 kPersistUntilRevoked = 2;
constexpr guint32 kPressed = 1, kReleased = 0;

// Takes ownership of `error` and frees it, so the message is copied out first and the caller must
// not touch the error again.
std::string messageOf(GError* error, const char* fallback) {
    std::string message = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return message;
}

// Calls a method of the portal's object and waits for its reply; nothing and the error's
// message when it failed.
GVariant* callPortal(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                     GVariant* parameters, const GVariantType* reply, std::string& why) {
    GError* error = nullptr;
    // A floating `parameters` is consumed by the call, so callers build it inline and do not unref
    // it. The returned answer is the caller's to unref; a null `reply` type accepts an answer of
    // any shape.
    GVariant* answer = g_dbus_connection_call_sync(bus, kPortal, path, interface, method, parameters, reply,
                                                   G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!answer) why = messageOf(error, "no answer");
    return answer;
}

// A missing key and a value of another type both give an empty string, which callers treat as
// absent. The text is copied before the unref because it points into the value.
std::string stringIn(GVariant* results, const char* key) {
    std::string out;
    if (GVariant* value = g_variant_lookup_value(results, key, nullptr)) {
        // Portals have given the session handle as a string and as an object path.
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
            out = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
    }
    return out;
}

}  // namespace

// What the portal said to one request; filled on the waiting thread's own context.
struct PortalKeys::Answer {
    bool arrived = false;
    guint32 response = 2;
    GVariant* results = nullptr;

    static void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                           gpointer self) {
        auto* answer = static_cast<Answer*>(self);
        // Only the first well-formed answer counts: a second would overwrite `results` and leak
        // the first, and g_variant_get needs the type to match its format.
        if (answer->arrived || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
        answer->arrived = true;
        // The "@" format hands over a reference to the dictionary, which request() then either
        // releases or passes to its caller.
        g_variant_get(parameters, "(u@a{sv})", &answer->response, &answer->results);
    }
};

PortalKeys::PortalKeys(std::string busAddress, std::filesystem::path tokenFile, std::unique_ptr<KeyPresser> fallback,
                       std::chrono::milliseconds approvalWait)
    : address_(std::move(busAddress)),
      tokenFile_(std::move(tokenFile)),
      fallback_(std::move(fallback)),
      approvalWait_(approvalWait) {}

PortalKeys::~PortalKeys() {
    std::lock_guard hold(mutex_);
    endSession();
    if (!bus_) return;
    // Closed first: an open connection is held by GDBus's worker and would outlive the unref.
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
}

// Two attempts at most. If the connection has died, for example, the first sendKeys fails,
// endSession forgets the session, and the second round has startSession replace the connection and
// ask again. The fallback is used only when the portal itself is absent; a refusal by the user is
// returned as the error.
Result<void> PortalKeys::press(const Shortcut& keys) {
    std::vector<int> keysyms;
    for (const auto& name : keysymNames(keys)) {
        unsigned long symbol = keysymNamed(name);
        // Names are resolved before any session is opened, so an unknown key fails without a
        // dialog and without part of the shortcut going down.
        if (symbol == 0) return Error{"No key \"" + name + "\" is known"};
        keysyms.push_back(static_cast<int>(symbol));
    }
    std::lock_guard hold(mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (session_.empty()) {
            bool missing = false;
            auto started = startSession(missing);
            if (!started && missing && fallback_) return fallback_->press(keys);
            if (!started) return started;
        }
        auto sent = sendKeys(keysyms);
        if (sent || attempt == 1) return sent;
        // The desktop ended the session (the user stopped it): ask for a new one, once.
        endSession();
    }
    return {};
}

// A fresh number for each request gives each its own object path, so an answer to an earlier
// request cannot be taken for this one's.
std::string PortalKeys::nextToken() { return "pallimor" + std::to_string(++tokens_); }

// `missing` is set only where the bus or the portal's interface cannot be reached; it stays
// untouched for every later failure. On success session_ holds a usable handle, and on failure it
// is left empty.
Result<void> PortalKeys::startSession(bool& missing) {
    if (bus_ && g_dbus_connection_is_closed(bus_)) {
        g_object_unref(bus_);
        bus_ = nullptr;
    }
    if (!bus_) bus_ = connectToBus(address_);
    if (!bus_) {
        missing = true;
        return Error{"Keys cannot be pressed: the session bus, where the desktop portal answers, cannot be reached"};
    }
    std::string why;
    GVariant* version = callPortal(bus_, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", kRemoteDesktop, "version"), G_VARIANT_TYPE("(v)"), why);
    if (!version) {
        missing = true;
        return Error{"Keys cannot be pressed: no desktop portal offers a remote keyboard here (" + why + ")"};
    }
    GVariant* inner = nullptr;
    g_variant_get(version, "(v)", &inner);
    // A version of an unexpected type counts as 1, which leaves out the persistence options below.
    const guint32 portalVersion = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(inner) : 1;
    g_variant_unref(inner);
    g_variant_unref(version);

    GVariantBuilder options;
    std::string token = nextToken();
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
    auto created = request("CreateSession", g_variant_new("(a{sv})", &options), token);
    if (!created) return created.error();
    session_ = stringIn(*created, "session_handle");
    g_variant_unref(*created);
    // The handle must be a valid object path because the later calls pack it as type "o". It is
    // cleared directly here, since there is no path on which to call Close.
    if (session_.empty() || !g_variant_is_object_path(session_.c_str())) {
        session_.clear();
        return Error{"Keys cannot be pressed: the desktop portal made no session"};
    }

    // Version 2 on: ask to be remembered until the user revokes it, and bring last run's token.
    token = nextToken();
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboard));
    if (portalVersion >= 2) {
        g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
        // Trimming removes the line feed added when the token was saved; the UTF-8 check is there
        // because a D-Bus string must be valid UTF-8.
        std::string restore = trimmed(readFile(tokenFile_).value_or(""));
        if (!restore.empty() && isValidUtf8(restore))
            g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restore.c_str()));
    }
    auto selected = request("SelectDevices", g_variant_new("(o@a{sv})", session_.c_str(), g_variant_builder_end(&options)), token);
    if (!selected) {
        endSession();
        return selected.error();
    }
    g_variant_unref(*selected);

    // Here a real desktop shows its dialog.
    token = nextToken();
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    auto started = request("Start", g_variant_new("(os@a{sv})", session_.c_str(), "", g_variant_builder_end(&options)), token);
    if (!started) {
        endSession();
        return started.error();
    }
    // Stays 0 when the answer names no devices, so that counts as not allowed. It is a bit mask: 3
    // & 1 passes, 2 & 1 does not.
    guint32 devices = 0;
    g_variant_lookup(*started, "devices", "u", &devices);
    std::string restore = stringIn(*started, "restore_token");
    g_variant_unref(*started);
    if (portalVersion >= 2) {
        // A token is good for one start: keep the new one, or none.
        std::error_code ignored;
        if (restore.empty())
            std::filesystem::remove(tokenFile_, ignored);
        else
            (void)writeFileAtomically(tokenFile_, restore + "\n", std::filesystem::perms(0600));
    }
    if (!(devices & kKeyboard)) {
        endSession();
        return Error{"Keys cannot be pressed: the keyboard was not allowed on the computer"};
    }
    return {};
}

// A failed Close is ignored, as the desktop may have ended the session already; the handle is
// forgotten either way.
void PortalKeys::endSession() {
    if (session_.empty() || !bus_) return session_.clear();
    std::string ignored;
    if (GVariant* closed = callPortal(bus_, session_.c_str(), kSession, "Close", nullptr, nullptr, ignored))
        g_variant_unref(closed);
    session_.clear();
}

// Needs an open session. Keys go down in order and come up in reverse, and a failed release does
// not stop the remaining ones. The first error is the one reported.
Result<void> PortalKeys::sendKeys(const std::vector<int>& keysyms) {
    auto send = [this](int keysym, guint32 state) -> Result<void> {
        std::string why;
        GVariant* done = callPortal(bus_, kPortalPath, kRemoteDesktop, "NotifyKeyboardKeysym",
                                    g_variant_new("(o@a{sv}iu)", session_.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), keysym, state), nullptr, why);
        if (!done) return Error{"The desktop portal did not take the key: " + why};
        g_variant_unref(done);
        return {};
    };
    // `down` counts the keys held. With three keys and the second refused, the loop leaves it at
    // 2, the correction makes it 1, and only the first key is released.
    size_t down = 0;
    Result<void> outcome;
    for (; down < keysyms.size() && outcome; ++down) outcome = send(keysyms[down], kPressed);
    if (!outcome) --down;  // that one did not go down
    // Whatever went down comes up again, even after a failure.
    while (down > 0)
        if (auto up = send(keysyms[--down], kReleased); !up && outcome) outcome = up;
    return outcome;
}

// Sends one portal request and waits for its Response. The results returned are owned by the
// caller, who must unref them.
Result<GVariant*> PortalKeys::request(const char* method, GVariant* parameters, const std::string& token) {
    // The Request's path is known before the call: listen first, so a quick answer is not missed.
    std::string sender = g_dbus_connection_get_unique_name(bus_);
    // The portal builds the path from the caller's unique name: ":1.42" becomes "1_42", giving
    // ".../request/1_42/" followed by the token.
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    std::replace(sender.begin(), sender.end(), '.', '_');
    std::string handle = std::string(kPortalPath) + "/request/" + sender + "/" + token;

    // The answer arrives on a context of this thread's own, which only this wait runs.
    GMainContext* context = g_main_context_new();
    // Must come before the subscription, because GDBus delivers a signal on the context that was
    // the thread's default when it was subscribed.
    g_main_context_push_thread_default(context);
    Answer answer;
    auto listen = [&](const std::string& path) {
        return g_dbus_connection_signal_subscribe(bus_, kPortal, kRequest, "Response", path.c_str(), nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, &Answer::onResponse, &answer, nullptr);
    };
    guint subscription = listen(handle);
    std::string why;
    GVariant* reply = callPortal(bus_, kPortalPath, kRemoteDesktop, method, parameters, G_VARIANT_TYPE("(o)"), why);
    if (reply) {
        const gchar* given = nullptr;
        g_variant_get(reply, "(&o)", &given);
        if (given && handle != given) {  // portals older than the rule above
            g_dbus_connection_signal_unsubscribe(bus_, subscription);
            // Copied before the reply is released, since `given` points into it.
            handle = given;
            subscription = listen(handle);
        }
        g_variant_unref(reply);

        bool late = false;
        // The timer sits on the same context as the signal, so it wakes the blocking iteration
        // below; without it an unanswered dialog would hold this thread, and the mutex,
        // indefinitely.
        GSource* timer = g_timeout_source_new(static_cast<guint>(approvalWait_.count()));
        g_source_set_callback(timer, +[](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        }, &late, nullptr);
        g_source_attach(timer, context);
        while (!answer.arrived && !late) g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    // Done on every path before returning, because the subscription points at `answer` on this
    // stack.
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    if (!reply) return Error{"Keys cannot be pressed: the desktop portal refused " + std::string(method) + " (" + why + ")"};
    if (!answer.arrived) {
        std::string ignored;
        // Withdraws the request, so that the desktop does not go on asking for something nobody is
        // waiting for.
        if (GVariant* closed = callPortal(bus_, handle.c_str(), kRequest, "Close", nullptr, nullptr, ignored))
            g_variant_unref(closed);
        return Error{"Keys cannot be pressed: the computer did not answer the request to allow them in time"};
    }
    // 0 is success, 1 means the user cancelled, and other values mean it ended some other way. The
    // results are released here because the caller gets only the error.
    if (answer.response != 0) {
        if (answer.results) g_variant_unref(answer.results);
        return Error{answer.response == 1 ? "Keys cannot be pressed: the request to allow them was turned down on the computer"
                                          : "Keys cannot be pressed: the desktop portal could not start a remote keyboard"};
    }
    return answer.results;
}

}  // namespace pallimor
