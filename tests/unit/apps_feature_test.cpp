// The apps feature on a real folder with fake launching: the launch gate and the console line.
#include "core/service_threads.h"
#include "features/apps/apps_feature.h"

#include "platform/macos/bundle_folder.h"
#include "running_program.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace pallimor {
namespace {

namespace fs = std::filesystem;

// Starts nothing; says why it could not when the path names a "Broken" app.
class FakeLauncher final : public AppLauncher {
public:
    // Decides by the text of the path alone and never looks at the disk, so a missing app would
    // still "launch" here. Refusing it is up to mayLaunch.
    Result<void> launch(const std::string& path) const override {
        if (path.find("Broken") != std::string::npos) return Error{"no program to start"};
        return {};
    }
};

class NoIcons final : public AppIconPainter {
public:
    std::optional<std::string> paint(const std::string&, int) const override { return std::nullopt; }
};

class AppsFeatureTest : public ::testing::Test {
protected:
    AppsFeatureTest() {
        fs::create_directories(folder / "Foo.app");
        fs::create_directories(folder / "Broken.app");
        AppFolders folders;
        folders.push_back(std::make_unique<BundleFolder>(folder));
        // Built in the constructor's body because the folder list has to be filled first and then
        // moved in.
        apps.emplace(context, AppsBackends{std::move(folders), std::make_unique<FakeLauncher>(), std::make_unique<NoIcons>()});
    }

    test::TempFolder root;
    fs::path folder = root.path() / "Applications";
    std::string foo = (folder / "Foo.app").string(), broken = (folder / "Broken.app").string();
    std::vector<std::string> said;

    Options options;
    Settings settings{root.path() / "settings.json", [](const std::string&) {}};
    PlainMainLoop mainLoop;
    ServiceThreads threads;
    Offers offers;
    FeatureContext context{options,           root.path() / ".pallimor", settings, mainLoop, {threads.network(), threads.http()},
                           threads.workers(), [this](const std::string& line) { said.push_back(line); }, offers};
    // Declared last so that it is destroyed first, while the context, threads and settings it was
    // given still exist.
    std::optional<AppsFeature> apps;
};

TEST_F(AppsFeatureTest, LaunchIsRefusedOnceTheAppIsGoneEvenBeforeTheCatalogueHears) {
    apps->start();
    EXPECT_TRUE(apps->mayLaunch(foo));
    EXPECT_FALSE(apps->mayLaunch(foo + "/"));
    EXPECT_FALSE(apps->mayLaunch((root.path() / "Elsewhere.app").string()));

    apps->stop();  // the catalogue no longer follows the folder: only the file system can tell
    fs::remove(folder / "Foo.app");
    // The stopped catalogue still lists the app, so the refusal on the next line can only come
    // from a look at the disk.
    EXPECT_TRUE(apps->catalogue()->isKnown(foo));
    EXPECT_FALSE(apps->mayLaunch(foo));
    // Still on disk, hence allowed: the gate does not foresee whether the launcher will succeed.
    EXPECT_TRUE(apps->mayLaunch(broken));
}

TEST_F(AppsFeatureTest, AFailedLaunchIsOneConsoleLine) {
    apps->start();
    apps->launch(foo);
    // A successful launch says nothing. The lines are read right after each call, so a failure
    // must be reported before launch returns.
    EXPECT_TRUE(said.empty());
    apps->launch(broken);
    EXPECT_EQ(said, std::vector<std::string>{"Launch failed for " + broken + ": no program to start"});
}

}  // namespace
}  // namespace pallimor
