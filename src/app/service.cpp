#include "app/service.h"

#include "app/banner.h"
#include "core/access_code.h"
#include "core/files.h"
#include "core/free_memory.h"
#include "core/io_pool.h"
#include "core/lan_address.h"
#include "core/open_files_limit.h"
#include "core/serial_queue.h"
#include "core/settings.h"
#include "features/apps/apps_feature.h"
#include "features/feature.h"
#include "features/now_playing/music_feature.h"
#include "features/page/page_feature.h"
#include "features/page/web_root.h"
#include "features/phone_media/phone_media_feature.h"
#include "features/secure_link/secure_link_feature.h"
#include "features/stats/stats_feature.h"
#include "features/voice_notes/voice_notes_feature.h"
#include "http/routes.h"
#include "http/server.h"
#include "platform/backends.h"
#include "platform/linux/autostart_entry.h"
#include "platform/linux/installed_program.h"
#include "platform/linux/qt_main_thread.h"
#include "ui/menu_bar.h"
#include "ui/qt_alerts.h"
#include "ui/running_copy.h"

#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace pallimor {

namespace {

// How long the features may take to stop before the process ends regardless.
constexpr auto kStopLimit = std::chrono::seconds(3);

// Stops the features in reverse order on the main thread. A feature that hangs cannot
// keep the process: past the limit it ends with `status` all the same.
void stopAll(std::vector<std::unique_ptr<Feature>>& features, int status) {
    std::thread([status] {
        std::this_thread::sleep_for(kStopLimit);
        _exit(status);
    }).detach();
    for (auto it = features.rbegin(); it != features.rend(); ++it) (*it)->stop();
}

// The options a relaunch (after a new access code) starts the program with again.
std::vector<std::string> relaunchArguments(const Options& options) {
    return {"--port", std::to_string(options.port), "--mic-device", options.micDevice};
}

}  // namespace

int runService(const Options& options) {
    const auto gate = ConnectionGate::make(GateLimits::forDescriptors(raiseOpenFilesLimit()), returnFreeMemory);
    ConsoleLine say = consoleLines();
    const std::filesystem::path configDir = homeFolder() / ".pallimor";
    QtMainThread mainThread;
    // Launched again while a copy runs for this user: that copy shows its window (or
    // takes the sign-in links), and this launch is done.
    const auto socket = runningCopySocket(configDir);
    if (handToRunningCopy(socket, options.openURLs.empty() ? std::vector<std::string>{kShowWindow} : options.openURLs)) {
        say("Pallimor is already running; its window was brought forward.");
        return 0;
    }
    const std::string token = loadToken(configDir);
    Settings settings(defaultSettingsFile());
    const bool display = mainThread.hasDisplay();
    const bool tray = display && trayAvailable();
    std::unique_ptr<Alerts> alerts;
    if (display) alerts = std::make_unique<QtAlerts>();
    else alerts = std::make_unique<ConsoleAlerts>(say);
    IoPool network("net", 2);
    // Its own thread, which also carries the plain listener's connections: a request is
    // read, answered and closed there without a hand-off between threads.
    SerialQueue http("http");
    const FeatureContext context{options, configDir, settings, mainThread, {network.context(), http, gate}, say};

    // Every start-up failure ends here: one message, then everything made so far unwinds.
    auto fail = [&](const std::string& message) {
        say(message);
        return 1;
    };

    auto listening = HTTPServer::listen(http.context(), options.port, nullptr, http, mainThread,
                                        [&, port = options.port](const std::error_code& ec) {
                                            alerts->ask(portInUseAlert(port, ec.message()));
                                            mainThread.quit(1);
                                        },
                                        {}, gate);
    if (!listening) {
        say("Cannot listen on " + std::to_string(options.port) + ": " + listening.error().message);
        // Started from the desktop, nobody reads the console: the alert says it too.
        if (display) alerts->ask(portInUseAlert(options.port, listening.error().message));
        return 1;
    }
    auto server = std::move(listening).value();
    // This copy holds the port, so a temporary of a save that a kill cut short is stale.
    removeStaleTemporaries(configDir, {"token"});
    removeStaleTemporaries(settings.file().parent_path(), {settings.file().filename().string()});

    // From here this copy holds the port; later launches come to it.
    const auto program = runningExecutable();
    AutostartEntry loginItem(defaultAutostartFile(), program);
    std::unique_ptr<MenuBar> menuBar;
    RunningCopyListener launches(socket, [&](const std::string& message) {
        if (!menuBar) return say("Pallimor was launched again; it runs in this console, without a tray icon.");
        if (message == kShowWindow) menuBar->showWindow();
        else menuBar->openURLs({message});
    });

    auto webRoot = findWebRoot(webRootCandidates(executableDir(), PALLIMOR_SHARE_DIR));
    if (!webRoot) return fail(webRoot.error().message);
    const std::string lanIP = lanAddress();

    auto routes = std::make_shared<RouteTable>(token);
    auto backends = chooseBackends();
    std::vector<std::unique_ptr<Feature>> features;
    // The statistics carry what is playing; the music watcher starts right after them.
    auto music = std::make_unique<MusicFeature>(context, std::move(backends.players));
    features.push_back(std::make_unique<StatsFeature>(context, std::move(backends.stats),
                                                      [&music = music->music()] { return music.nowPlaying(); }));
    features.push_back(std::move(music));
    features.push_back(std::make_unique<AppsFeature>(context, std::move(backends.apps)));
    auto voiceNotes = std::make_unique<VoiceNotesFeature>(context, std::move(backends.voiceNotes));
    SpeechAccess& speech = voiceNotes->speech();
    features.push_back(std::move(voiceNotes));
    auto secureLink = std::make_unique<SecureLinkFeature>(context, lanIP, routes);
    const SecureLinkFeature& secure = *secureLink;
    // The phone's media socket starts after the secure link, with the identity it made.
    auto phoneMedia = std::make_unique<PhoneMediaFeature>(
        context, token, AudioOut::create(options.micDevice, connectAudioSystem(), say),
        [&secure] { return secure.localIdentity(); });
    const PhoneMediaFeature& media = *phoneMedia;
    features.push_back(std::make_unique<PageFeature>(*webRoot, [&media] { return media.lastFrameAt(); }));
    features.push_back(std::move(secureLink));
    features.push_back(std::move(phoneMedia));

    for (auto& feature : features) feature->addRoutes(*routes);
    server->start(routes);
    for (auto& feature : features) feature->start();

    // Ctrl-C works from the moment the banner invites it, and ends the service in order.
    boost::asio::signal_set interrupt(network.context(), SIGINT);
    interrupt.async_wait([&mainThread](const boost::system::error_code& ec, int) {
        if (!ec) mainThread.quit(0);
    });
    if (!tray) say(display ? "No system tray on this desktop: Pallimor runs in this console, without a tray icon."
                           : "No display: Pallimor runs in this console, without a tray icon.");
    // The banner offers HTTPS only when its listener is up now, not merely hoped for.
    say(bannerText(lanIP, options, token, secure.httpsListening()));

    if (tray) {
        ZevoModel::Platform platform;
        platform.lanAddress = lanAddress;
        platform.loginItem = &loginItem;
        platform.installed = installedProgram(program).has_value();
        platform.alerts = alerts.get();
        platform.speech = &speech;
        platform.openURL = openInBrowser;
        platform.relaunch = [&] { (void)relaunchWhenGone(program, relaunchArguments(options), getpid()); };
        platform.quit = [&mainThread] { mainThread.quit(0); };
        platform.say = say;
        menuBar = std::make_unique<MenuBar>(MenuBar::Setup{options.port, token, configDir, std::move(platform), settings});
        menuBar->applicationDidFinishLaunching();
    }

    int status = mainThread.run();
    server->cancel();
    stopAll(features, status);
    network.stop();  // no request reaches a feature once the features are going
    return status;
}

}  // namespace pallimor
