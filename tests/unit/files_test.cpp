// The configuration folder's file helpers: atomic saves and what a killed save leaves.
#include "core/files.h"

#include "running_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

namespace pallimor {
namespace {

namespace fs = std::filesystem;

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Only regular files are read; anything else is refused at once, a FIFO without a writer
// included (it would otherwise hold the caller for ever).
TEST(Files, OnlyRegularFilesAreReadAndNothingIsWaitedFor) {
    test::TempFolder folder;
    const auto file = folder.path() / "settings.json", fifo = folder.path() / "fifo", link = folder.path() / "link";
    ASSERT_FALSE(writeFileAtomically(file, "{}"));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(file, link);
    EXPECT_EQ(readFile(file), "{}");
    EXPECT_EQ(readFile(link), "{}");  // a link to a regular file is that file
    std::error_code error;
    EXPECT_FALSE(readFile(fifo, error));
    EXPECT_EQ(error, std::errc::invalid_argument);
    EXPECT_FALSE(readFile(folder.path(), error));
    EXPECT_EQ(error, std::errc::is_a_directory);
    EXPECT_FALSE(readFile(folder.path() / "missing", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(Files, AtomicSaveReplacesTheFileAndLeavesNothingElse) {
    test::TempFolder folder;
    auto file = folder.path() / "sub" / "launcher.json";
    ASSERT_FALSE(writeFileAtomically(file, "[1]"));
    ASSERT_FALSE(writeFileAtomically(file, "[2]", fs::perms::owner_read | fs::perms::owner_write));
    EXPECT_EQ(readFile(file), "[2]");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(entries(file.parent_path()), std::set<std::string>{"launcher.json"});
}

TEST(Files, StaleTemporariesOfOurFilesAreRemovedAndNothingElse) {
    test::TempFolder folder;
    const auto& dir = folder.path();
    auto make = [&](const std::string& name, bool old) {
        std::ofstream(dir / name) << "x";
        if (old) fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    make("launcher.json", true);
    make(".launcher.json.a1B2c3", true);   // a save killed an hour ago
    make(".token.Zz9yX8", true);
    make(".launcher.json.q7W8e9", false);  // a save under way right now
    make(".launcher.json.toolong1", true); // not a temporary of ours
    make(".other.json.a1B2c3", true);
    make("launcher.json.a1B2c3", true);
    fs::create_directories(dir / ".token.Folder");
    fs::last_write_time(dir / ".token.Folder", fs::file_time_type::clock::now() - std::chrono::hours(1));

    EXPECT_EQ(removeStaleTemporaries(dir, {"launcher.json", "token"}), 2u);
    EXPECT_EQ(entries(dir), (std::set<std::string>{"launcher.json", ".launcher.json.q7W8e9", ".launcher.json.toolong1",
                                                   ".other.json.a1B2c3", "launcher.json.a1B2c3", ".token.Folder"}));
    EXPECT_EQ(removeStaleTemporaries(dir / "missing", {"token"}), 0u);
}

}  // namespace
}  // namespace pallimor
