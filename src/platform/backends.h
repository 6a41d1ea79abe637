#pragma once
// The one place that decides which backends this system gets. It looks for each tool and
// folder once, at start, and hands every feature the backends that exist here: the
// macOS tools where they are installed, the Linux sources where those are.

#include "core/glib_loop.h"
#include "features/apps/apps_backends.h"
#include "features/deck_actions/deck_actions_backends.h"
#include "features/now_playing/player_backend.h"
#include "features/stats/stats_backends.h"
#include "features/voice_notes/voice_notes_feature.h"
#include "features/phone_media/audio_output.h"
#include "platform/linux/upower_bus_batteries.h"
#include "platform/linux/xdg_data_folders.h"
#include "ui/login_item.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace pallimor {

// Where the chooser looks; tests point these at fixtures.
struct SystemPaths {
    std::string systemProfiler = "/usr/sbin/system_profiler";
    std::string pmset = "/usr/bin/pmset";
    std::string ioreg = "/usr/sbin/ioreg";
    std::string networkQuality = "/usr/bin/networkQuality";
    std::filesystem::path powerSupplyFolder = "/sys/class/power_supply";
    std::string upower = "upower";               // a bare name is looked up on PATH
    std::string speedtestCli = "speedtest-cli";  // looked up on PATH at each test
    std::chrono::milliseconds speedTestTimeout = std::chrono::minutes(2);
    std::chrono::milliseconds batteryToolTimeout = kBatteryToolTimeout;
    std::string osascript = "/usr/bin/osascript";
    std::string dbusSend = "dbus-send";
    std::filesystem::path tempFolder;     // the per-user one; the AppleScript backend's artwork file
    std::filesystem::path speechModel = "/usr/share/pocketsphinx/model/en-us";
};

// The battery sources that exist here, in survey order: the profiler, the computer's own
// batteries, the power manager, the device registry, UPower. UPower through `upowerBus`
// where that reaches it on the system bus, else through its tool.
BatterySources chooseBatterySources(const SystemPaths& paths, std::unique_ptr<UPowerBusBatteries> upowerBus = nullptr);
// networkQuality where it is installed, else speedtest-cli (which may fail if missing).
std::unique_ptr<SpeedTestTool> chooseSpeedTest(const SystemPaths& paths);
StatsBackends chooseStatsBackends(const SystemPaths& paths, std::unique_ptr<UPowerBusBatteries> upowerBus = nullptr);

// The XDG desktop-entry folders with the bundle folders; launching and icons through
// desktop entries; the folders followed with `watch`.
AppsBackends chooseAppsBackends(const std::filesystem::path& home, const XdgDataFolders& data, WatchFolders watch = {});

// AppleScript where osascript is installed, else MPRIS on the session bus (through `glib`).
std::unique_ptr<PlayerBackend> choosePlayers(const SystemPaths& paths, GLibLoop& glib);

// The Notes application where osascript is installed, else Markdown files in `notesFolder`.
std::unique_ptr<Notes> chooseNotes(const SystemPaths& paths, const std::filesystem::path& notesFolder);
// PocketSphinx with the model in `paths.speechModel`, taught the product's own names.
SpeechRecogniserFactory chooseSpeech(const SystemPaths& paths);
// Whether that model is on disk (loading it is what tells for sure).
bool speechModelInstalled(const SystemPaths& paths);

// libpulse for the sound keys; for pressed keys the desktop portal in a Wayland session
// (XTest there reaches X11 windows only), else XTest on an X11 display; logind on the
// system bus for the lock; the user's own actions in pallimor/actions of the user's data
// folder, followed with `watch`; links opened with the default application.
DeckActionsBackends chooseDeckActionsBackends(const std::filesystem::path& home, const XdgDataFolders& data,
                                              WatchFolders watch = {});

// The program's place on the desktop, for the tray and the running copy.
struct Desktop {
    std::unique_ptr<LoginItem> loginItem;  // opening at login (an XDG autostart entry)
    bool installed = false;                // runs from an installed location, not a build tree
    // Starts this program again with `arguments` once this process has ended.
    std::function<Result<void>(const std::vector<std::string>& arguments)> relaunch;
    // Hands a link to the user's default application for its scheme (the browser).
    std::function<Result<void>(const std::string& uri)> openURI;
};

// The login item, install location, relaunch and link opener of this very program.
Desktop desktopForThisProgram();

struct Backends {
    StatsBackends stats;
    AppsBackends apps;
    DeckActionsBackends deckActions;
    std::unique_ptr<PlayerBackend> players;
    VoiceNotesBackends voiceNotes;
    Result<std::unique_ptr<AudioSystem>> audio = Error{"no sound server"};  // or why it could not be reached
    Desktop desktop;
};

// The user's sound server, for the phone's microphone.
Result<std::unique_ptr<AudioSystem>> connectAudioSystem();

// Everything, for this system, its home folder and its environment. GIO's watches
// deliver on `glib`.
Backends chooseBackends(GLibLoop& glib);

}  // namespace pallimor
