#include "app/service.h"

#include "app/banner.h"
#include "app/web_root.h"
#include "core/access_code.h"
#include "core/console.h"
#include "core/files.h"
#include "core/io_pool.h"
#include "core/lan_address.h"
#include "core/main_thread.h"
#include "core/open_files_limit.h"
#include "core/serial_queue.h"
#include "core/settings.h"
#include "features/apps/apps_feature.h"
#include "features/stats/stats_feature.h"
#include "http/core_routes.h"
#include "http/https_starter.h"
#include "http/routes.h"
#include "http/server.h"
#include "http/trust_profile.h"
#include "tls/local_tls.h"
#include "platform/backends.h"
#include "platform/linux/qt_main_thread.h"

#include <csignal>
#include <iostream>
#include <unistd.h>

namespace pallimor {

namespace {

// The values the start-up sequence makes once; they live until the process exits.
struct Process {
    explicit Process(const Options& options) : opts(options) {}
    Options opts;
    std::filesystem::path configDir;
    std::string token;
    QtMainThread mainLoop;
    IoPool network{"net", 2};
    SerialQueue httpQueue{"http", network.context()};  // a strand on the network threads
    std::shared_ptr<HTTPServer> server;
    std::filesystem::path webRoot;
    std::shared_ptr<RouteTable> routes;
    std::string lanIP;
    Settings settings{defaultSettingsFile()};
    std::unique_ptr<LocalTLS> localTLS;
    std::shared_ptr<HTTPServer> httpsServer;  // replaced on the main thread only
    std::optional<TLSIdentity> localIdentity;
    std::shared_ptr<HTTPSStarter> https;
    std::unique_ptr<FeatureContext> context;
    std::vector<std::unique_ptr<Feature>> features;
};

void exitAtOnce(int) { _exit(0); }

}  // namespace

int runService(const Options& options) {
    // Never torn down: the process simply exits (Ctrl-C, a fatal listener failure).
    auto& p = *new Process(options);
    raiseOpenFilesLimit();

    p.configDir = homeFolder() / ".pallimor";
    p.token = loadToken(p.configDir);

    try {
        p.server = std::make_shared<HTTPServer>(p.network.context(), p.opts.port, nullptr, p.httpQueue, p.mainLoop);
    } catch (const std::system_error& e) {
        std::cout << "Cannot listen on " << p.opts.port << ": " << e.code().message() << std::endl;
        return 1;
    }
    p.server->setOnFailure([port = p.opts.port](const std::error_code& ec) {
        std::cout << "Pallimor can't use port " << port
                  << ". Another copy may already be running. Quit it and start Pallimor again.\n\n"
                  << ec.message() << std::endl;
        _exit(1);  // other threads are still running: no exit handlers under them
    });

    auto candidates = webRootCandidates(executableDir(), PALLIMOR_SHARE_DIR);
    auto webRoot = findWebRoot(candidates);
    if (!webRoot) {
        std::cout << "Cannot find the phone page (web/index.html). Looked in:\n";
        for (const auto& folder : candidates) std::cout << "    " << folder.string() << "\n";
        std::cout << "Reinstall Pallimor, or run it from its build folder." << std::endl;
        return 1;
    }
    p.webRoot = *webRoot;

    p.localTLS = std::make_unique<LocalTLS>(p.configDir / "tls",
                                            p.settings.string(LocalTLS::kPasswordSetting, LocalTLS::kDefaultPassword));

    p.routes = std::make_shared<RouteTable>(p.token);
    addCoreRoutes(*p.routes, p.webRoot, [] { return std::optional<std::chrono::steady_clock::time_point>(); });
    p.context = std::make_unique<FeatureContext>(FeatureContext{
        p.opts, p.configDir, p.settings, p.mainLoop, {p.network.context(), p.httpQueue}, consoleLines()});
    auto backends = chooseBackends();
    p.features.push_back(std::make_unique<StatsFeature>(*p.context, std::move(backends.stats)));
    p.features.push_back(std::make_unique<AppsFeature>(*p.context, std::move(backends.apps)));
    for (auto& feature : p.features) feature->addRoutes(*p.routes);
    addTrustProfileRoute(*p.routes, p.localTLS->dir() / LocalTLS::kCertificateFile);
    for (auto& feature : p.features) feature->start();
    p.server->start(p.routes);

    p.lanIP = lanAddress();

    p.localIdentity = p.localTLS->identity(p.lanIP);
    p.https = std::make_shared<HTTPSStarter>(p.network.context(), p.opts.port + 2, p.httpQueue, p.mainLoop, p.routes,
                                             p.httpsServer);
    if (p.localIdentity) p.https->startHTTPS(*p.localIdentity);

    // Ctrl-C works from the moment the banner invites it.
    std::signal(SIGINT, exitAtOnce);
    std::cout << bannerText(p.lanIP, p.opts.port, p.token) << std::flush;

    return p.mainLoop.run();
}

}  // namespace pallimor
