// The tray under a real X server with a real tray host: the icon, the welcome window
// shown once, the popup, a second launch, and the alert when the port is taken; and the
// window that stands in for the tray on a desktop without one.
#include "core/files.h"

#include "installed_copy.h"
#include "running_program.h"
#include "x_desktop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <sys/stat.h>

namespace pallimor::test {
namespace {

const std::string kWindow = "^Quorvel Vazo$";

// Rows of the window's header (right of the 34-point icon) that hold text, as runs of
// consecutive rows: the title's line first, then the status line.
std::vector<int> headerTextRuns(const QImage& window) {
    std::vector<int> runs;
    int run = 0;
    const int background = qGray(window.pixel(window.width() - 2, 4));
    for (int y = 10; y < 70; ++y) {
        bool ink = false;
        for (int x = 62; x < 280 && !ink; ++x) ink = std::abs(qGray(window.pixel(x, y)) - background) > 60;
        if (ink) ++run;
        else if (run) runs.push_back(std::exchange(run, 0));
    }
    return runs;
}

// The tray icon is our window embedded in trayer's panel.
bool iconInTray(const XDesktop& desk) {
    std::istringstream tree(desk.tree());
    int panelIndent = -1;
    for (std::string line; std::getline(tree, line);) {
        int indent = static_cast<int>(line.find_first_not_of(' '));
        if (line.find("(\"panel\" \"trayer\")") != std::string::npos) panelIndent = indent;
        else if (panelIndent >= 0 && indent <= panelIndent && line.find("child") == std::string::npos) panelIndent = -1;
        else if (panelIndent >= 0 && line.find("(\"pallimor\" \"pallimor\")") != std::string::npos) return true;
    }
    return false;
}

TEST(Tray, IconWelcomeOnceAndASecondLaunchBringsTheWindowForward) {
    XDesktop desk;
    TempFolder home, pictures;
    {
        RunningProgram first({}, home.path(), desk.environment());
        EXPECT_EQ(first.output().find("without a tray icon"), std::string::npos) << first.output();
        EXPECT_TRUE(eventually([&] { return iconInTray(desk); })) << desk.tree();
        // First launch for this user: the welcome window.
        ASSERT_TRUE(eventually([&] { return desk.visible(kWindow).size() == 1; })) << desk.tree();
        const std::string window = desk.visible(kWindow).front();
        EXPECT_EQ(desk.geometry(window).width, 300);
        QImage shot = desk.screenshot(window, pictures.path() / "welcome.png");
        ASSERT_FALSE(shot.isNull());
        auto runs = headerTextRuns(shot);
        ASSERT_GE(runs.size(), 2u);
        EXPECT_GE(runs[0], 9);   // the headline, 13 points with its capitals and descender
        EXPECT_LE(runs[0], 17);
        EXPECT_LT(runs[1], runs[0]);  // the smaller status caption under it
    }
    RunningProgram second({}, home.path(), desk.environment());
    ASSERT_TRUE(eventually([&] { return iconInTray(desk); }));

    // The icon's click opens the panel in a popup under it; a second click closes it.
    auto popups = [&] {
        size_t shown = 0;
        for (const auto& window : desk.visibleOfClass("^pallimor$")) shown += desk.geometry(window).width >= 300;  // not the icon
        return shown;
    };
    const size_t resting = popups();
    EXPECT_EQ(resting, 0u);
    desk.x({"xdotool", "mousemove", "1268", "12", "click", "1"});
    ASSERT_TRUE(eventually([&] { return popups() == resting + 1; })) << desk.tree();
    desk.x({"xdotool", "mousemove", "1268", "12", "click", "1"});
    EXPECT_TRUE(eventually([&] { return popups() == resting; }));
    // Welcomed once: this launch starts in the tray only. Start-up shows the welcome window
    // before the loop that took the clicks runs, so it would be there by now.
    EXPECT_TRUE(desk.visible(kWindow).empty());

    // Launching again hands over to the running copy, which shows its window.
    auto again = runProgram({"--port", std::to_string(freePort())}, home.path(), std::chrono::seconds(20), PALLIMOR_BINARY,
                            desk.environment());
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_NE(again.output.find("already running"), std::string::npos) << again.output;
    EXPECT_TRUE(eventually([&] { return desk.visible(kWindow).size() == 1; }));
}

// A desktop without a tray (GNOME's, say) still gets the panel: in its window, at every
// launch. Closing the window keeps the service; launching again brings the window back.
TEST(Tray, WithoutATrayTheWindowShowsAtEveryLaunchAndClosingItKeepsTheService) {
    XDesktop desk(/*withTray=*/false);
    TempFolder home;
    {
        RunningProgram first({}, home.path(), desk.environment());
        EXPECT_NE(first.output().find("No system tray on this desktop: Pallimor shows its panel in a window"),
                  std::string::npos)
            << first.output();
        ASSERT_TRUE(eventually([&] { return desk.visible(kWindow).size() == 1; })) << desk.tree();
        const std::string window = desk.visible(kWindow).front();
        const auto at = desk.geometry(window);
        EXPECT_EQ(at.width, 300);

        desk.closeWindow(window);
        ASSERT_TRUE(eventually([&] { return desk.visible(kWindow).empty(); })) << desk.tree();
        EXPECT_EQ(httpGet(first.port(), "/").status, 200);  // closed, still serving

        auto again = runProgram({"--port", std::to_string(freePort())}, home.path(), std::chrono::seconds(20),
                                PALLIMOR_BINARY, desk.environment());
        EXPECT_EQ(again.exitCode, 0) << again.output;
        // The same panel window, where it was (the toolkit gives it a new X window id).
        ASSERT_TRUE(eventually([&] { return desk.visible(kWindow).size() == 1; })) << desk.tree();
        const auto back = desk.geometry(desk.visible(kWindow).front());
        EXPECT_EQ(std::pair(back.x, back.y), std::pair(at.x, at.y));
    }
    // Welcomed already, and still the window: without it there is nothing on screen.
    RunningProgram second({}, home.path(), desk.environment());
    EXPECT_TRUE(eventually([&] { return desk.visible(kWindow).size() == 1; })) << desk.tree();
}

TEST(Tray, PortTakenAtStartIsAnAlertAndStatusOne) {
    XDesktop desk;
    RunningProgram holder;  // another copy, of another user, on the port
    TempFolder home;
    auto run = std::async(std::launch::async, [&] {
        return runProgram({"--port", std::to_string(holder.port())}, home.path(), std::chrono::seconds(30), PALLIMOR_BINARY,
                          desk.environment());
    });
    ASSERT_TRUE(eventually([&] { return desk.visible(kWindow).size() == 1; })) << desk.tree();
    const std::string alert = desk.visible(kWindow).front();
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);  // waiting for its answer
    desk.x({"xdotool", "windowfocus", "--sync", alert, "key", "Return"});  // "Quit"
    auto result = run.get();
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("Cannot listen on " + std::to_string(holder.port())), std::string::npos) << result.output;
}

// The process whose executable is `program`, if one runs.
pid_t runningCopyOf(const std::filesystem::path& program) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error) == program)
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    return -1;
}

// Installed, "New access code…" forgets the code, quits, and the program starts again by
// itself with a new code (on the same port).
TEST(Tray, ANewAccessCodeRelaunchesTheInstalledProgram) {
    XDesktop desk;
    InstalledCopy copy;
    RunningProgram first({}, {}, desk.environment(), copy.program());
    const std::string oldCode = first.accessCode();
    ASSERT_TRUE(eventually([&] { return desk.visible(kWindow).size() == 1; }));  // the welcome window
    const std::string window = desk.visible(kWindow).front();
    auto at = desk.geometry(window);
    // "New access code…" is the bottom row's first button, inside the panel's 16-point margin.
    desk.x({"xdotool", "mousemove", std::to_string(at.x + 50), std::to_string(at.y + at.height - 28), "click", "1"});
    std::string alert;
    ASSERT_TRUE(eventually([&] {
        for (const auto& id : desk.visible(kWindow))
            if (id != window) alert = id;
        return !alert.empty();
    })) << "no alert";
    desk.x({"xdotool", "windowfocus", "--sync", alert, "key", "Return"});  // "New code", the default
    EXPECT_EQ(first.waitForExit(std::chrono::seconds(10)), 0);

    const auto tokenFile = first.home() / ".pallimor" / "token";
    std::optional<std::string> newCode;
    EXPECT_TRUE(eventually([&] {
        newCode = readFile(tokenFile);
        return newCode && !newCode->empty() && newCode->find(oldCode) == std::string::npos;
    }, std::chrono::seconds(15)));
    pid_t relaunched = -1;
    EXPECT_TRUE(eventually([&] { return (relaunched = runningCopyOf(copy.program())) > 0; }));
    // The same port again, once the new copy listens.
    EXPECT_TRUE(eventually([&] {
        int fd = connectToLoopback(first.port());
        if (fd < 0) return false;
        close(fd);
        return httpGet(first.port(), "/").status == 200;
    }));
    if (relaunched > 0) {
        kill(relaunched, SIGKILL);
        eventually([&] { return runningCopyOf(copy.program()) < 0; });
    }
}

// Without a display the service is a console program, still one per user.
TEST(Tray, WithoutADisplayOneLineSaysSoAndASecondLaunchHandsOver) {
    RunningProgram first;
    EXPECT_NE(first.output().find("No display: Pallimor runs in this console, without a tray icon.\n"), std::string::npos)
        << first.output();
    struct stat socket{};
    ASSERT_EQ(stat((first.home() / ".pallimor" / "pallimor.sock").c_str(), &socket), 0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 077, 0u);  // the user's own: no one else hands it links
    auto again = runProgram({"--port", std::to_string(freePort())}, first.home());
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(again.output.find("Ctrl-C to quit."), std::string::npos) << again.output;
    EXPECT_NE(first.output("launched again").find("launched again"), std::string::npos);
    EXPECT_EQ(first.interrupt(), 0);
}

}  // namespace
}  // namespace pallimor::test
