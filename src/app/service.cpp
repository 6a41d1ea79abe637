#include "app/service.h"

#include "app/banner.h"
#include "core/access_code.h"
#include "core/computer_name.h"
#include "core/exit_deadline.h"
#include "core/files.h"
#include "core/free_memory.h"
#include "core/glib_loop.h"
#include "core/lan_address.h"
#include "core/open_files_limit.h"
#include "core/service_threads.h"
#include "core/settings.h"
#include "features/account/account_feature.h"
#include "features/apps/apps_feature.h"
#include "features/deck_actions/deck_actions_feature.h"
#include "features/feature_list.h"
#include "features/now_playing/now_playing_feature.h"
#include "features/offers/account_control.h"
#include "features/offers/speech_access.h"
#include "features/page/page_feature.h"
#include "features/page/web_root.h"
#include "features/phone_media/phone_media_feature.h"
#include "features/secure_link/secure_link_feature.h"
#include "features/stats/stats_feature.h"
#include "features/voice_notes/voice_notes_feature.h"
#include "http/routes.h"
#include "http/server.h"
#include "platform/backends.h"
#include "ui/tray.h"
#include "ui/qt_alerts.h"
#include "ui/qt_main_thread.h"
#include "ui/running_copy.h"

#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <csignal>

namespace pallimor {

namespace {

// How long the features may take to stop before the process ends regardless.
constexpr auto kStopLimit = std::chrono::seconds(3);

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
    const std::string accessCode = loadAccessCode(configDir);
    // A settings file that cannot be used is moved aside, and the console says so.
    Settings settings(defaultSettingsFile(), say);
    const bool display = mainThread.hasDisplay();
    const bool hasTray = display && trayAvailable();
    std::unique_ptr<Alerts> alerts;
    if (display) alerts = std::make_unique<QtAlerts>();
    else alerts = std::make_unique<ConsoleAlerts>(say);
    ServiceThreads threads;
    GLibLoop glib;

    // The plain listener's connections run on the http queue's own thread: a request is
    // read, answered and closed there without a hand-off between threads.
    auto listening = HTTPServer::listen(threads.http().context(), options.port, nullptr, threads.http(), mainThread,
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

    // From here this copy holds the port; later launches come to it (their messages are
    // read once the event loop runs), and sign-in links reach the account with or without
    // a tray.
    Offers offers;
    std::unique_ptr<Tray> tray;
    auto openLinks = [&](const std::vector<std::string>& links) {
        if (tray) return tray->openURLs(links);
        if (auto* account = offers.find<AccountControl>())
            for (const auto& link : links)
                if (isCallbackLink(link)) account->handle(link);
    };
    RunningCopyListener launches(socket, [&](const std::string& message) {
        if (message != kShowWindow) return openLinks({message});
        if (tray) return tray->showWindow();
        say("Pallimor was launched again; it runs in this console, without a tray icon.");
    });

    auto webRoot = findWebRoot(webRootCandidates(executableDir(), PALLIMOR_SHARE_DIR));
    if (!webRoot) {
        say(webRoot.error().message);
        return 1;
    }
    const std::string lanIP = lanAddress();
    Backends platform = chooseBackends(glib);
    // Web links go to the user's browser, with or without a tray; a failure is said.
    auto openInBrowser = [say, open = platform.desktop.openURI](const std::string& url) {
        if (auto opened = open(url); !opened) say(opened.error().message);
    };

    // The features, in start-up order; each finds what the others offer it.
    auto routes = std::make_shared<RouteTable>(accessCode);
    FeatureList features({options, configDir, settings, mainThread, {threads.network(), threads.http(), gate, returnFreeMemory},
                          threads.workers(), say, offers});
    features.add<StatsFeature>(std::move(platform.stats));
    features.add<NowPlayingFeature>(std::move(platform.players));
    features.add<DeckActionsFeature>(std::move(platform.deckActions));
    features.add<AppsFeature>(std::move(platform.apps));
    features.add<VoiceNotesFeature>(std::move(platform.voiceNotes));
    const auto& secureLink = features.add<SecureLinkFeature>(lanIP, routes);
    features.add<PhoneMediaFeature>(accessCode, std::move(platform.audio));
    features.add<PageFeature>(*webRoot);
    features.add<AccountFeature>(AccountPlatform{lanAddress, [] { return computerName(); }, openInBrowser});

    features.addRoutes(*routes);
    server->start(routes);
    features.start();

    // Ctrl-C works from the moment the banner invites it, and ends the service in order.
    boost::asio::signal_set interrupt(threads.network(), SIGINT);
    interrupt.async_wait([&mainThread](const boost::system::error_code& ec, int) {
        if (!ec) mainThread.quit(0);
    });
    if (!display) say("No display: Pallimor runs in this console, without a tray icon.");
    else if (!hasTray)
        say("No system tray on this desktop: Pallimor shows its panel in a window instead, and keeps running when "
            "the window is closed.");
    // The banner offers HTTPS only when its listener is up now, not merely hoped for.
    say(bannerText(lanIP, options, accessCode, secureLink.httpsListening()));

    // With a display there is a panel: in the tray, or without one in a window.
    if (display) {
        TrayModel::Platform desktop;
        desktop.lanAddress = lanAddress;
        desktop.loginItem = platform.desktop.loginItem.get();
        desktop.installed = platform.desktop.installed;
        desktop.alerts = alerts.get();
        desktop.speech = offers.find<SpeechAccess>();
        desktop.openURL = openInBrowser;
        desktop.relaunch = [&] { (void)platform.desktop.relaunch(relaunchArguments(options)); };
        desktop.quit = [&mainThread] { mainThread.quit(0); };
        desktop.say = say;
        desktop.account = offers.find<AccountControl>();
        desktop.onMainThread = [&mainThread](std::function<void()> step) { mainThread.post(std::move(step)); };
        tray = std::make_unique<Tray>(Tray::Setup{options.port, accessCode, configDir, std::move(desktop), settings, hasTray});
        tray->showAtLaunch();
    }
    // Sign-in links this launch was opened with, when no copy was running to take them.
    if (!options.openURLs.empty()) openLinks(options.openURLs);

    const int status = mainThread.run();
    // The tray goes first: its model holds the account and the speech engine by reference.
    tray.reset();
    server->cancel();
    // A feature that hangs cannot keep the process: past the limit it ends all the same.
    exitAfter(kStopLimit, status);
    features.stop();
    threads.stop();  // no work reaches a feature once the features are going
    return status;
}

}  // namespace pallimor
