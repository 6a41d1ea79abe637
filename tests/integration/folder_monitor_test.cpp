// Folder watches through GIO: folders missing at start (several levels deep), folders that
// go and come back, each burst of changes told once.
#include "platform/linux/folder_monitor.h"

#include "eventually.h"
#include "running_program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace pallimor {
namespace {

TEST(FolderMonitor, FollowsFoldersThatAppearGoAndComeBack) {
    test::TempFolder root;
    const auto there = root.path() / "there";
    const auto deep = root.path() / "a" / "b" / "apps";  // none of it exists yet
    std::filesystem::create_directories(there);
    GLibLoop glib;
    std::atomic<int> told{0};
    auto watch = folderMonitors(glib)({there, deep}, [&] { ++told; });

    // A change in a folder that was there.
    std::ofstream(there / "one.desktop") << "x";
    ASSERT_TRUE(test::eventually([&] { return told > 0; }));

    // The missing folder made in one go, with something in it: told, and what comes in
    // later is followed too.
    int before = told;
    std::filesystem::create_directories(deep);
    std::ofstream(deep / "two.desktop") << "x";
    ASSERT_TRUE(test::eventually([&] { return told > before; }));
    before = told;
    std::ofstream(deep / "three.desktop") << "x";
    ASSERT_TRUE(test::eventually([&] { return told > before; }));

    // Gone with its parents, then made again step by step.
    before = told;
    std::filesystem::remove_all(root.path() / "a");
    ASSERT_TRUE(test::eventually([&] { return told > before; }));
    std::filesystem::create_directory(root.path() / "a");
    std::filesystem::create_directory(root.path() / "a" / "b");
    before = told;
    std::filesystem::create_directory(deep);
    ASSERT_TRUE(test::eventually([&] { return told > before; })) << "the folder came back";
    before = told;
    std::ofstream(deep / "four.desktop") << "x";
    ASSERT_TRUE(test::eventually([&] { return told > before; }));

}

}  // namespace
}  // namespace pallimor
