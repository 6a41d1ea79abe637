/*
 * Keeps a list of UPower's devices current from D-Bus signals, so that addTo answers from memory
 * without a call. The constructor connects and subscribes on the loop's thread; follow then takes
 * up UPower's unique name, enumerate asks for the device paths, add records new ones and read
 * fetches their properties. Later signals change the same list. mutex_ guards devices_ and the
 * count of outstanding calls, while owner_ is left to the loop's thread. Pending callbacks hold a
 * raw pointer to the object, so the destructor cancels them first.
 */
#include "platform/linux/upower_bus_batteries.h"

#include "platform/linux/session_bus.h"
#include "platform/linux/upower_device.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>

namespace pallimor {

namespace {

// Serves both as the bus name and as the interface of the manager object at kPath.
constexpr const char* kName = "org.freedesktop.UPower";
constexpr const char* kPath = "/org/freedesktop/UPower";
constexpr const char* kDevice = "org.freedesktop.UPower.Device";
constexpr int kCallTimeoutMs = 5000;

// Holds a GVariant reference for a scope.
struct Held {
    GVariant* value;
    ~Held() {
        if (value) g_variant_unref(value);
    }
};

// A synchronous call to the bus itself; null when it fails.
GVariant* askBus(GDBusConnection* bus, const char* method, GVariant* parameters, const char* replyType) {
    // Blocks for at most kCallTimeoutMs. A reply of another type than replyType also fails, so
    // callers may unpack a non-null result unchecked; they own its reference.
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                       kCallTimeoutMs, nullptr, nullptr);
}

bool activatable(GDBusConnection* bus) {
    GVariant* names = askBus(bus, "ListActivatableNames", nullptr, "(as)");
    if (!names) return false;
    Held held{names};
    GVariantIter* iter = nullptr;
    g_variant_get(names, "(as)", &iter);
    bool found = false;
    const gchar* name = nullptr;
    while (!found && g_variant_iter_next(iter, "&s", &name)) found = std::string_view(name) == kName;
    g_variant_iter_free(iter);
    return found;
}

// Whether a finished call failed because this object cancelled it on its way out; then
// the object may be gone and nothing of it is touched.
bool cancelled(GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

UPowerBusBatteries::UPowerBusBatteries(GLibLoop& loop, const std::string& address) : loop_(loop) {
    loop_.runAndWait([this, &address] {
        bus_ = connectToBus(address);
        if (bus_) start();
    });
    // Without a UPower that runs or can be started, no call is pending. If the bus was reached,
    // the subscriptions remain and notice a later start.
    if (!reachable_) return;
    // The first survey comes right after start-up: let it find the devices.
    std::unique_lock lock(mutex_);
    // Running out of time is no error: addTo leaves out devices not yet read until their answers
    // come. Waiting releases the mutex, which callAnswered needs.
    answered_.wait_for(lock, kFirstReadWait, [this] { return calls_ == 0; });
}

UPowerBusBatteries::~UPowerBusBatteries() {
    // On the loop's thread, so no handler runs meanwhile; answers still on their way find
    // their call cancelled and touch nothing of this object.
    loop_.runAndWait([this] {
        if (cancel_) {
            g_cancellable_cancel(cancel_);
            g_object_unref(cancel_);
        }
        // The handlers were registered with this object as their data, so they are removed before
        // the connection is closed and released.
        for (unsigned id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
        if (bus_) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
    });
}

void UPowerBusBatteries::start() {
    cancel_ = g_cancellable_new();
    // Any sender: each handler keeps only what comes from UPower's unique name.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kName,
        G_DBUS_SIGNAL_FLAGS_NONE, &UPowerBusBatteries::onNameOwnerChanged, this, nullptr));
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_, nullptr, kName, "DeviceAdded", kPath, nullptr,
                                                                G_DBUS_SIGNAL_FLAGS_NONE,
                                                                &UPowerBusBatteries::onDeviceAdded, this, nullptr));
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_, nullptr, kName, "DeviceRemoved", kPath, nullptr,
                                                                G_DBUS_SIGNAL_FLAGS_NONE,
                                                                &UPowerBusBatteries::onDeviceRemoved, this, nullptr));
    // The null path matches every device object, and the kDevice argument keeps out property
    // changes of other interfaces.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr, kDevice, G_DBUS_SIGNAL_FLAGS_NONE,
        &UPowerBusBatteries::onPropertiesChanged, this, nullptr));

    // Asked after subscribing, so an owner that changes in between still arrives as
    // NameOwnerChanged instead of being missed.
    if (GVariant* owner = askBus(bus_, "GetNameOwner", g_variant_new("(s)", kName), "(s)")) {
        Held held{owner};
        const gchar* unique = nullptr;
        g_variant_get(owner, "(&s)", &unique);
        reachable_ = true;
        follow(unique);
        return;
    }
    // Where the bus starts UPower on demand, as the upower tool's first call would; its name
    // then appears (NameOwnerChanged) and its devices are read.
    if (!activatable(bus_)) return;
    reachable_ = true;
    startCall();
    g_dbus_connection_call(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
        g_variant_new("(su)", kName, 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (answer) g_variant_unref(answer);
            // Worked out before the error is freed. The answer itself is not used, since
            // NameOwnerChanged brings the owner's name.
            const bool gone = error && cancelled(error);
            if (error) g_error_free(error);
            if (!gone) static_cast<UPowerBusBatteries*>(data)->callAnswered();
        },
        this);
}

// UPower has a new owner (or none, when `owner` is empty): what the old one said is dropped.
void UPowerBusBatteries::follow(const std::string& owner) {
    // The same owner can be reported twice, by GetNameOwner and by a signal queued meanwhile. With
    // owner_ already ":1.42", a second ":1.42" returns here and keeps the devices.
    if (owner == owner_) return;
    owner_ = owner;
    {
        std::lock_guard lock(mutex_);
        devices_.clear();
    }
    if (!owner_.empty()) enumerate();
}

// Each startCall is matched by one callAnswered, whether the call succeeds or fails. The exception
// is a cancelled call, whose object is being destroyed.
void UPowerBusBatteries::startCall() {
    std::lock_guard lock(mutex_);
    ++calls_;
}

void UPowerBusBatteries::callAnswered() {
    std::lock_guard lock(mutex_);
    if (--calls_ == 0) answered_.notify_all();
}

// The caller holds mutex_ and uses the pointer only under that same lock, because adding or
// erasing devices changes the list it points into.
UPowerBusBatteries::Device* UPowerBusBatteries::find(const std::string& path) {
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.path == path; });
    return it == devices_.end() ? nullptr : &*it;
}

// Calls go to the owner's unique name, so an answer that arrives after UPower restarted is
// known by its owner and dropped.
struct UPowerAnswer {
    // Not owned, and possibly dangling once the call is cancelled, so the callbacks test for that
    // before using it.
    UPowerBusBatteries* self;
    std::string owner;
    std::string path;
};

void UPowerBusBatteries::enumerate() {
    startCall();
    g_dbus_connection_call(
        bus_, owner_.c_str(), kPath, kName, "EnumerateDevices", nullptr, G_VARIANT_TYPE("(ao)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancel_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes ownership before anything else, so the record is freed on every way out,
            // cancelled calls included.
            std::unique_ptr<UPowerAnswer> answer(static_cast<UPowerAnswer*>(data));
            GError* error = nullptr;
            GVariant* paths = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error) {
                const bool gone = cancelled(error);
                g_error_free(error);
                if (!gone) answer->self->callAnswered();
                return;
            }
            Held held{paths};
            // If the call went to ":1.42" and owner_ is now ":1.50", these paths are ignored;
            // follow has already asked the new owner.
            if (answer->owner == answer->self->owner_) {
                GVariantIter* iter = nullptr;
                g_variant_get(paths, "(ao)", &iter);
                const gchar* path = nullptr;
                while (g_variant_iter_next(iter, "&o", &path)) answer->self->add(path);
                g_variant_iter_free(iter);
            }
            // Counted down last, after add has counted the reads it started, so the count cannot
            // touch zero midway and end the constructor's wait early. With two new devices it goes
            // from 1 to 3, to 2 here, and to 0 after both reads.
            answer->self->callAnswered();
        },
        new UPowerAnswer{this, owner_, {}});
}

void UPowerBusBatteries::add(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        // A device can be named both by DeviceAdded and by the enumeration; the second mention
        // starts no second read.
        if (find(path)) return;
        Device device;
        device.path = path;
        devices_.push_back(std::move(device));
    }
    // Called outside the lock, because startCall takes mutex_ itself. Until the reply comes the
    // entry stays unread and addTo skips it.
    read(path);
}

void UPowerBusBatteries::read(const std::string& path) {
    startCall();
    g_dbus_connection_call(
        bus_, owner_.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kDevice),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancel_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<UPowerAnswer> answer(static_cast<UPowerAnswer*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error) {
                const bool gone = cancelled(error);
                g_error_free(error);  // or the device went meanwhile
                if (!gone) answer->self->callAnswered();
                return;
            }
            Held held{reply};
            GVariant* properties = g_variant_get_child_value(reply, 0);
            Held heldProperties{properties};
            {
                std::lock_guard lock(answer->self->mutex_);
                // Null when UPower changed owner or the device was removed during the call;
                // dropping the reply keeps a removed device from coming back.
                Device* device = answer->owner == answer->self->owner_ ? answer->self->find(answer->path) : nullptr;
                if (device) {
                    apply(*device, properties);
                    device->read = true;
                }
            }
            answer->self->callAnswered();
        },
        new UPowerAnswer{this, owner_, path});
}

// Merges the properties given and leaves the others, so it serves both a full GetAll reply and a
// partial change: a set with just Percentage 57.0 keeps model and state. A value of an unexpected
// type is passed over. The caller holds mutex_.
void UPowerBusBatteries::apply(Device& device, GVariant* properties) {
    GVariantIter iter;
    g_variant_iter_init(&iter, properties);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        // The iterator gives a new reference to each value but only lends the key, so the value is
        // released every round.
        Held held{value};
        const std::string_view name(key);
        if (name == "Type" && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) device.type = g_variant_get_uint32(value);
        else if (name == "Model" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) device.model = g_variant_get_string(value, nullptr);
        else if (name == "PowerSupply" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) device.powerSupply = g_variant_get_boolean(value);
        else if (name == "IsPresent" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) device.isPresent = g_variant_get_boolean(value);
        else if (name == "Percentage" && g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) device.percentage = g_variant_get_double(value);
        else if (name == "BatteryLevel" && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) device.batteryLevel = g_variant_get_uint32(value);
        else if (name == "State" && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) device.state = g_variant_get_uint32(value);
    }
}

void UPowerBusBatteries::addTo(BatteryList& list) const {
    // With a percentage of 55, batteryLevel 1 passes 55 on and any other level passes none; state
    // 1 counts as charging and any other does not.
    constexpr unsigned kLevelNone = 1, kStateCharging = 1;
    std::lock_guard lock(mutex_);
    for (const Device& device : devices_) {
        if (!device.read) continue;
        // A coarse battery level makes the percentage a guess, which the dump marks "should be ignored".
        addUPowerDevice({.model = device.model,
                         .type = upowerTypeName(device.type),
                         .powerSupply = device.powerSupply,
                         .present = device.isPresent,
                         .percentage = device.batteryLevel == kLevelNone ? std::optional(device.percentage) : std::nullopt,
                         .charging = device.state == kStateCharging},
                        list);
    }
}

void UPowerBusBatteries::onNameOwnerChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                                            GVariant* parameters, void* data) {
    // g_variant_get needs a value that matches its format, so the type is checked first, here and
    // in the other handlers.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const gchar *name = nullptr, *before = nullptr, *after = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
    // The new owner is empty when UPower leaves the bus; follow then clears the devices and asks
    // nobody.
    if (std::string_view(name) == kName) static_cast<UPowerBusBatteries*>(data)->follow(after);
}

void UPowerBusBatteries::onDeviceAdded(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                                       GVariant* parameters, void* data) {
    auto* self = static_cast<UPowerBusBatteries*>(data);
    // The null test on sender must precede the comparison, since a std::string cannot be compared
    // with a null pointer. An empty owner_ means no UPower is followed.
    if (self->owner_.empty() || !sender || self->owner_ != sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(o)"))) return;
    const gchar* path = nullptr;
    g_variant_get(parameters, "(&o)", &path);
    self->add(path);
}

void UPowerBusBatteries::onDeviceRemoved(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                                         GVariant* parameters, void* data) {
    auto* self = static_cast<UPowerBusBatteries*>(data);
    if (self->owner_.empty() || !sender || self->owner_ != sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(o)"))) return;
    const gchar* path = nullptr;
    g_variant_get(parameters, "(&o)", &path);
    std::lock_guard lock(self->mutex_);
    // An unknown path erases nothing. A read still pending for this device will find no entry when
    // it returns.
    std::erase_if(self->devices_, [&](const Device& d) { return d.path == path; });
}

void UPowerBusBatteries::onPropertiesChanged(GDBusConnection*, const char* sender, const char* path, const char*,
                                             const char*, GVariant* parameters, void* data) {
    auto* self = static_cast<UPowerBusBatteries*>(data);
    if (self->owner_.empty() || !sender || self->owner_ != sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
        return;
    GVariant* changed = g_variant_get_child_value(parameters, 1);
    Held held{changed};
    GVariant* invalidated = g_variant_get_child_value(parameters, 2);
    Held heldInvalidated{invalidated};
    {
        std::lock_guard lock(self->mutex_);
        Device* device = self->find(path);
        if (!device) return;
        // Does not mark the device as read: a change that comes before the first GetAll reply
        // fills in values without making a half-known device visible.
        apply(*device, changed);
    }
    // A property said to have changed without its value: ask for them all again.
    if (g_variant_n_children(invalidated) > 0) self->read(path);
}

}  // namespace pallimor
