#pragma once
// Accessories' batteries from UPower itself over the system bus. Its devices are read once
// and then followed as they come and go (DeviceAdded, DeviceRemoved) and change
// (PropertiesChanged); when UPower starts anew they are read again. A survey reads what is
// kept here: no program runs and nothing waits on the bus. The records are those the
// `upower --dump` source makes of the same devices.

#include "core/glib_loop.h"
#include "features/stats/battery_source.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GVariant GVariant;

namespace pallimor {

class UPowerBusBatteries final : public BatterySource {
public:
    // Connects on `loop`'s thread to the bus at `address` and returns once UPower's devices
    // there have been read, or after a few seconds. Quiet where there is no bus or no UPower.
    UPowerBusBatteries(GLibLoop& loop, const std::string& address);
    ~UPowerBusBatteries() override;
    UPowerBusBatteries(const UPowerBusBatteries&) = delete;
    UPowerBusBatteries& operator=(const UPowerBusBatteries&) = delete;

    // Whether UPower runs on that bus, or the bus starts it on demand.
    bool reachable() const { return reachable_; }
    void addTo(BatteryList& list) const override;

private:
    // A device's properties as UPower's D-Bus API names them.
    struct Device {
        std::string path;
        bool read = false;  // its properties have arrived
        unsigned type = 0;
        std::string model;
        bool powerSupply = true;
        bool isPresent = false;
        double percentage = 0;
        unsigned batteryLevel = 1;  // 1 is "none": the percentage is a real figure
        unsigned state = 0;
    };
    static constexpr std::chrono::seconds kFirstReadWait{5};

    // The loop's thread only, as are the signal handlers.
    void start();
    void follow(const std::string& owner);
    void enumerate();
    void add(const std::string& path);
    void read(const std::string& path);
    void startCall();
    void callAnswered();
    Device* find(const std::string& path);  // with mutex_ held
    static void apply(Device& device, GVariant* properties);

    static void onNameOwnerChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, void*);
    static void onDeviceAdded(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, void*);
    static void onDeviceRemoved(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, void*);
    static void onPropertiesChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, void*);

    GLibLoop& loop_;
    GDBusConnection* bus_ = nullptr;
    GCancellable* cancel_ = nullptr;
    std::vector<unsigned> subscriptions_;
    bool reachable_ = false;
    std::string owner_;  // UPower's unique name, which its signals and answers come from

    mutable std::mutex mutex_;  // the devices and calls: surveys read them on another thread
    std::condition_variable answered_;
    int calls_ = 0;  // calls still on their way
    std::vector<Device> devices_;  // in UPower's order, later ones after
};

}  // namespace pallimor
