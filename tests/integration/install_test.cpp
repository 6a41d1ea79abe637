// `cmake --install`: what a prefix holds afterwards, and that the program runs from there.
#include "core/files.h"
#include "core/tool_runner.h"
#include "platform/linux/installed_program.h"

#include "installed_copy.h"
#include "running_program.h"

#include <gtest/gtest.h>

#include <QImage>

namespace pallimor::test {
namespace {

namespace fs = std::filesystem;

TEST(Install, PutsTheProgramItsPageIconAndDesktopEntryInAPrefix) {
    InstalledCopy copy;
    const fs::path root = copy.root();
    const fs::path program = copy.program();
    EXPECT_EQ(installedProgram(program), program);  // the layout the program takes for "installed"
    const fs::path entry = root / "share" / "applications" / "pallimor.desktop";
    auto text = readFile(entry);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nExec=" + program.string() + " %u\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("\nMimeType=x-scheme-handler/quorveldeck;\n"), std::string::npos) << *text;
    auto valid = runTool({.program = "desktop-file-validate", .arguments = {entry.string()}});
    EXPECT_TRUE(valid.succeeded()) << valid.text;
    auto handlers = readFile(root / "share" / "applications" / "mimeinfo.cache");
    ASSERT_TRUE(handlers);
    EXPECT_NE(handlers->find("x-scheme-handler/quorveldeck=pallimor.desktop;"), std::string::npos) << *handlers;
    QImage icon(QString::fromStdString((root / "share" / "icons" / "hicolor" / "256x256" / "apps" / "pallimor.png").string()));
    EXPECT_EQ(icon.width(), 256);

    // Run from the prefix, it serves the page installed there.
    RunningProgram installed({}, {}, {}, program);
    EXPECT_EQ(httpGet(installed.port(), "/").status, 200);
}

}  // namespace
}  // namespace pallimor::test
