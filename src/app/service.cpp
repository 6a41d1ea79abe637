#include "app/service.h"

#include "app/banner.h"
#include "core/access_code.h"
#include "core/files.h"
#include "core/free_memory.h"
#include "core/exit_deadline.h"
#include "core/glib_loop.h"
#include "core/lan_address.h"
#include "core/open_files_limit.h"
#include "core/service_threads.h"
#include "core/settings.h"
#include "features/account/account_feature.h"
#include "features/account/sign_in_link.h"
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
#include "platform/linux/desktop_opener.h"
#include "platform/linux/installed_program.h"
#include "platform/linux/qt_main_thread.h"
#include "ui/menu_bar.h"
#include "ui/qt_alerts.h"
#include "ui/running_copy.h"

#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <csignal>
#include <unistd.h>

namespace pallimor {

namespace {

// How long the features may take to stop before the process ends regardless.
constexpr auto kStopLimit = std::chrono::seconds(3);

// Stops the features in reverse order on the main thread. A feature that hangs cannot
// keep the process: past the limit it ends with `status` all the same.
void stopAll(std::vector<std::unique_ptr<Feature>>& features, int status) {
    exitAfter(kStopLimit, status);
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
    ServiceThreads threads;
    GLibLoop glib;
    SerialQueue& http = threads.http();
    const FeatureContext context{options,    configDir, settings, mainThread, {threads.network(), http, gate},
                                 threads.workers(), say};

    // Every start-up failure ends here: one message, then everything made so far unwinds.
    auto fail = [&](const std::string& message) {
        say(message);
        return 1;
    };

    // The plain listener's connections run on the http queue's own thread: a request is
    // read, answered and closed there without a hand-off between threads.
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
    Account* signInLinks = nullptr;  // the account, once made: it takes the links a tray would
    auto openLinks = [&](const std::vector<std::string>& links) {
        if (menuBar) return menuBar->openURLs(links);
        for (const auto& link : links)
            if (signInLinks && isCallbackLink(link)) signInLinks->handle(link);
    };
    RunningCopyListener launches(socket, [&](const std::string& message) {
        if (message != kShowWindow) return openLinks({message});
        if (menuBar) return menuBar->showWindow();
        say("Pallimor was launched again; it runs in this console, without a tray icon.");
    });

    auto webRoot = findWebRoot(webRootCandidates(executableDir(), PALLIMOR_SHARE_DIR));
    if (!webRoot) return fail(webRoot.error().message);
    const std::string lanIP = lanAddress();
    // Web links go to the user's browser, with or without a tray; a failure is said.
    auto openInBrowser = [say](const std::string& url) {
        if (auto opened = openURI(url); !opened) say(opened.error().message);
    };

    auto routes = std::make_shared<RouteTable>(token);
    auto backends = chooseBackends(glib);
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
    // The account's certificate lives beside the local authority's files. HTTPS starts
    // with it when it is installed for the account's host name, and moves to each newer
    // one the account receives.
    auto accountFeature = std::make_unique<AccountFeature>(context, secureLink->localTLS(),
                                                           AccountPlatform{lanAddress, computerName, openInBrowser});
    const AccountFeature& accountIdentity = *accountFeature;
    Account& account = accountFeature->account();
    signInLinks = &account;
    secureLink->preferIdentity([&accountIdentity] { return accountIdentity.identity(); });
    account.setOnCertificate([&mainThread, &secureLink = *secureLink](const TLSIdentity& identity) {
        mainThread.post([&secureLink, identity] { secureLink.serve(identity); });
    });
    features.push_back(std::move(secureLink));
    features.push_back(std::move(phoneMedia));
    features.push_back(std::move(accountFeature));

    for (auto& feature : features) feature->addRoutes(*routes);
    server->start(routes);
    for (auto& feature : features) feature->start();

    // Ctrl-C works from the moment the banner invites it, and ends the service in order.
    boost::asio::signal_set interrupt(threads.network(), SIGINT);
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
        platform.account = &account;
        platform.onMainThread = [&mainThread](std::function<void()> step) { mainThread.post(std::move(step)); };
        menuBar = std::make_unique<MenuBar>(MenuBar::Setup{options.port, token, configDir, std::move(platform), settings});
        menuBar->applicationDidFinishLaunching();
    }
    // Sign-in links this launch was opened with, when no copy was running to take them.
    if (!options.openURLs.empty()) openLinks(options.openURLs);

    int status = mainThread.run();
    // The tray goes first: its model holds the account and the speech engine by reference.
    menuBar.reset();
    server->cancel();
    stopAll(features, status);
    threads.stop();  // no work reaches a feature once the features are going
    // Later features refer to earlier ones (the account to the secure link's files).
    while (!features.empty()) features.pop_back();
    return status;
}

}  // namespace pallimor
