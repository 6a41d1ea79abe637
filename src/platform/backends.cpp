/*
 * Picks, at run time, which implementation stands behind each feature: batteries, speed test,
 * applications, players, notes, speech, keys, sound and the desktop itself. The choice rests on
 * what the machine offers (an executable at a configured path, a folder, a bus address, an
 * environment variable), not on the platform it was built for. chooseBackends is where it comes
 * together: it fills in the paths, then hands them to the choosers, whose results travel on as
 * owned objects and callables. Where one tool is preferred over another, the preferred one is
 * tested first and the other takes its place.
 */
#include "platform/backends.h"

#include "core/files.h"
#include "platform/app_folders.h"
#include "platform/linux/action_entry.h"
#include "platform/linux/autostart_entry.h"
#include "platform/linux/desktop_entry_launcher.h"
#include "platform/linux/desktop_opener.h"
#include "platform/linux/folder_monitor.h"
#include "platform/linux/installed_program.h"
#include "platform/linux/link_counters.h"
#include "platform/linux/logind_lock.h"
#include "platform/linux/markdown_notes.h"
#include "platform/linux/mpris_bus_players.h"
#include "platform/linux/portal_keys.h"
#include "platform/linux/session_bus.h"
#include "platform/linux/pocketsphinx_recogniser.h"
#include "platform/linux/power_supply_batteries.h"
#include "platform/linux/pulse_audio.h"
#include "platform/linux/pulse_sound.h"
#include "platform/linux/speedtest_cli.h"
#include "platform/linux/upower_batteries.h"
#include "platform/linux/upower_bus_batteries.h"
#include "platform/linux/xtest_keys.h"
#include "platform/macos/apple_script_notes.h"
#include "platform/macos/apple_script_players.h"
#include "platform/macos/ioreg_batteries.h"
#include "platform/macos/network_quality.h"
#include "platform/macos/pmset_batteries.h"
#include "platform/macos/profiler_batteries.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace pallimor {

namespace {

// A missing file and one this user may not run both give false, so one test decides whether a tool
// can be used.
bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// `tool` itself when it names a path, else its first executable match on PATH.
std::optional<std::string> findTool(const std::string& tool) {
    if (tool.find('/') != std::string::npos) return isExecutable(tool) ? std::optional(tool) : std::nullopt;
    const char* path = std::getenv("PATH");
    // An unset PATH counts as an empty list, so nothing is found. With "/opt/bin::/usr/bin" and
    // the tool "upower", the loop tries /opt/bin/upower, skips the empty entry between the colons
    // (a shell would take it as the current folder), then tries /usr/bin/upower.
    for (std::string_view list = path ? path : ""; !list.empty();) {
        auto colon = list.find(':');
        std::string folder(list.substr(0, colon));
        if (!folder.empty() && isExecutable(folder + "/" + tool)) return folder + "/" + tool;
        // The last entry has no colon after it. Without this break, colon + 1 would wrap round to
        // 0, nothing would be removed and the loop would never end.
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace

// The sources add up rather than exclude each other: each one that is present joins the list, in
// this order, and the list is empty when none is. Only the two UPower ways are alternatives.
BatterySources chooseBatterySources(const SystemPaths& paths, std::unique_ptr<UPowerBusBatteries> upowerBus) {
    BatterySources sources;
    if (isExecutable(paths.systemProfiler)) sources.push_back(profilerBatteries(paths.systemProfiler, paths.batteryToolTimeout));
    // With an error code to fill, a folder that is missing or cannot be examined gives false
    // instead of an exception.
    std::error_code error;
    if (std::filesystem::is_directory(paths.powerSupplyFolder, error))
        sources.push_back(std::make_unique<PowerSupplyBatteries>(paths.powerSupplyFolder));
    if (isExecutable(paths.pmset)) sources.push_back(pmsetBatteries(paths.pmset, paths.batteryToolTimeout));
    if (isExecutable(paths.ioreg)) sources.push_back(registryBatteries(paths.ioreg, paths.batteryToolTimeout));
    // The bus may be null or unreachable; either way the command-line tool is looked for instead,
    // on PATH if its setting is a bare name. The two are never both in the list.
    if (upowerBus && upowerBus->reachable()) sources.push_back(std::move(upowerBus));
    else if (auto upower = findTool(paths.upower)) sources.push_back(upowerBatteries(*upower, paths.batteryToolTimeout));
    return sources;
}

// The second tool is returned without a check that it is there, so the caller gets an object even
// on a machine with neither tool.
std::unique_ptr<SpeedTestTool> chooseSpeedTest(const SystemPaths& paths) {
    if (isExecutable(paths.networkQuality))
        return std::make_unique<NetworkQuality>(paths.networkQuality, paths.speedTestTimeout);
    return std::make_unique<SpeedtestCli>(paths.speedtestCli, paths.speedTestTimeout);
}

StatsBackends chooseStatsBackends(const SystemPaths& paths, std::unique_ptr<UPowerBusBatteries> upowerBus) {
    return {chooseBatterySources(paths, std::move(upowerBus)), std::make_unique<LinkCounters>(), chooseSpeedTest(paths)};
}

AppsBackends chooseAppsBackends(const std::filesystem::path& home, const XdgDataFolders& data, WatchFolders watch) {
    return {appFolders(catalogueFolders(home, data)), std::make_unique<DesktopEntryLauncher>(),
            std::make_unique<DesktopEntryIcons>(iconFolders(home, data)), std::move(watch)};
}

// An executable osascript decides for AppleScript, here and in chooseNotes, so players and notes
// go the same way as long as that file stays as it is.
std::unique_ptr<PlayerBackend> choosePlayers(const SystemPaths& paths, GLibLoop& glib) {
    if (isExecutable(paths.osascript)) return std::make_unique<AppleScriptPlayers>(paths.osascript, paths.tempFolder);
    return std::make_unique<MprisBusPlayers>(glib, sessionBusAddress());
}

std::unique_ptr<Notes> chooseNotes(const SystemPaths& paths, const std::filesystem::path& notesFolder) {
    if (isExecutable(paths.osascript)) return std::make_unique<AppleScriptNotes>(paths.osascript);
    return std::make_unique<MarkdownNotes>(notesFolder, openWithDesktop);
}

SpeechRecogniserFactory chooseSpeech(const SystemPaths& paths) {
    // The names the page is about, which the model's dictionary cannot know.
    return pocketSphinxRecognisers(paths.speechModel, {{"quorvel", "K W AO R V AH L", "Quorvel"},
                                                       {"vazo", "V AA Z OW", "Vazo"}});
}

// Each call looks at the disk afresh. chooseBackends passes this on as a callable, so a model
// installed while the service runs is seen at the next call.
bool speechModelInstalled(const SystemPaths& paths) {
    std::error_code error;
    if (!std::filesystem::is_directory(paths.speechModel / "en-us", error)) return false;
    // Readable, not only there: the engine loads them later, when someone speaks.
    for (const char* name : {"en-us.lm.bin", "cmudict-en-us.dict", "en-us/mdef"}) {
        // The file type is tested first because on Linux opening a folder for reading can succeed,
        // and the stream alone would then accept one.
        const auto path = paths.speechModel / name;
        if (!std::filesystem::is_regular_file(path, error) || !std::ifstream(path, std::ios::binary).good()) return false;
    }
    return true;
}

Result<std::unique_ptr<AudioSystem>> connectAudioSystem() { return PulseAudio::connect("Pallimor"); }

namespace {

// Where no keys can be pressed: each press says why.
class NoKeys final : public KeyPresser {
public:
    explicit NoKeys(std::string why) : why_(std::move(why)) {}
    Result<void> press(const Shortcut&) override { return Error{why_}; }

private:
    const std::string why_;
};

// Never returns null: with nothing to press keys through, the result is a NoKeys whose presses
// return the reason as an error.
std::unique_ptr<KeyPresser> chooseKeys(const std::filesystem::path& home) {
    std::unique_ptr<KeyPresser> xtest;
    // A variable that is set but empty counts as unset, for DISPLAY and WAYLAND_DISPLAY alike.
    if (const char* display = std::getenv("DISPLAY"); display && *display) xtest = std::make_unique<XTestKeys>(display);
    // In a Wayland session XTest reaches only the X11 windows (XWayland), not a slide show
    // in a Wayland window: the portal is asked, and XTest takes over where there is none.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) {
        // The XTest presser moves into the portal's, and is null there when DISPLAY is unset.
        // Without a session bus it has not been moved, so the lines below can still return it.
        if (auto bus = sessionBusAddress())
            return std::make_unique<PortalKeys>(*bus, home / ".pallimor" / "remote-keys-token", std::move(xtest));
    }
    if (xtest) return xtest;
    if (wayland && *wayland)
        return std::make_unique<NoKeys>("Keys cannot be pressed: no session bus to reach the desktop portal, and no X display");
    return std::make_unique<NoKeys>("Keys cannot be pressed: there is no X display (DISPLAY) and no Wayland session (WAYLAND_DISPLAY)");
}

}  // namespace

DeckActionsBackends chooseDeckActionsBackends(const std::filesystem::path& home, const XdgDataFolders& data, WatchFolders watch) {
    DeckActionsBackends backends;
    backends.sound = std::make_unique<PulseSound>("Pallimor keys");
    backends.keys = chooseKeys(home);
    backends.locker = std::make_unique<LogindLock>(systemBusAddress());
    backends.userActions = std::make_unique<ActionEntryFolder>(userActionsFolder(data.user), home);
    backends.watch = std::move(watch);
    backends.openLink = openURI;
    return backends;
}

namespace {

// The per-user temporary folder ($TMPDIR on the systems with osascript); without one, the
// service's own folder rather than a shared /tmp where another user could plant the file.
std::filesystem::path userTempFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? std::filesystem::path(folder) : homeFolder() / ".pallimor";
}

}  // namespace

Desktop desktopForThisProgram() {
    const auto program = runningExecutable();
    Desktop desktop;
    desktop.loginItem = std::make_unique<AutostartEntry>(defaultAutostartFile(), program);
    desktop.installed = installedProgram(program).has_value();
    // The callable outlives this function, so it holds its own copy of the program's path. The
    // process id is read when it is called, not when it is made.
    desktop.relaunch = [program](const std::vector<std::string>& arguments) {
        return relaunchWhenGone(program, arguments, getpid());
    };
    desktop.openURI = openURI;
    return desktop;
}

Backends chooseBackends(GLibLoop& glib) {
    SystemPaths paths;
    // Must be set before the choosers run: choosePlayers passes this folder on to the AppleScript
    // players.
    paths.tempFolder = userTempFolder();
    // Applications and deck actions each get folder monitors of their own, since each chooser
    // takes its set by moving it. The speech check captures a copy of the paths because the local
    // ones end with this function.
    return {chooseStatsBackends(paths, std::make_unique<UPowerBusBatteries>(glib, systemBusAddress())),
            chooseAppsBackends(homeFolder(), xdgDataFoldersFromEnvironment(), folderMonitors(glib)),
            chooseDeckActionsBackends(homeFolder(), xdgDataFoldersFromEnvironment(), folderMonitors(glib)),
            choosePlayers(paths, glib),
            {chooseSpeech(paths), [paths] { return speechModelInstalled(paths); }, chooseNotes(paths, homeFolder() / "Notes"),
             temporaryFolder()},
            connectAudioSystem(),
            desktopForThisProgram()};
}

}  // namespace pallimor
