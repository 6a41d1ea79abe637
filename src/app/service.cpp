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
#include "http/routes.h"
#include "http/server.h"
#include "platform/backends.h"
#include "platform/linux/qt_main_thread.h"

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

}  // namespace

int runService(const Options& options) {
    const auto gate = ConnectionGate::make(GateLimits::forDescriptors(raiseOpenFilesLimit()), returnFreeMemory);
    ConsoleLine say = consoleLines();
    const std::filesystem::path configDir = homeFolder() / ".pallimor";
    const std::string token = loadToken(configDir);
    Settings settings(defaultSettingsFile());
    QtMainThread mainThread;
    IoPool network("net", 2);
    SerialQueue http("http", network.context());  // a strand on the network threads
    const FeatureContext context{options, configDir, settings, mainThread, {network.context(), http, gate}, say};

    // Every start-up failure ends here: one message, then everything made so far unwinds.
    auto fail = [&](const std::string& message) {
        say(message);
        return 1;
    };

    auto listening = HTTPServer::listen(network.context(), options.port, nullptr, http, mainThread,
                                        [&, port = options.port](const std::error_code& ec) {
                                            say("Pallimor can't use port " + std::to_string(port) +
                                                ". Another copy may already be running. Quit it and start "
                                                "Pallimor again.\n\n" + ec.message());
                                            mainThread.quit(1);
                                        },
                                        {}, gate);
    if (!listening) return fail("Cannot listen on " + std::to_string(options.port) + ": " + listening.error().message);
    auto server = std::move(listening).value();
    // This copy holds the port, so a temporary of a save that a kill cut short is stale.
    removeStaleTemporaries(configDir, {"token"});
    removeStaleTemporaries(settings.file().parent_path(), {settings.file().filename().string()});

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
    // The banner offers HTTPS only when its listener is up now, not merely hoped for.
    say(bannerText(lanIP, options, token, secure.httpsListening()));

    int status = mainThread.run();
    server->cancel();
    stopAll(features, status);
    network.stop();  // no request reaches a feature once the features are going
    return status;
}

}  // namespace pallimor
