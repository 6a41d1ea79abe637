// --render-panel: the demo panel drawn off screen into a PNG, read back like a phone would.
#include "core/tool_runner.h"
#include "ui/panel_snapshot.h"
#include "ui/qr_code.h"

#include "running_program.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <fstream>
#include <set>

namespace pallimor::test {
namespace {

namespace fs = std::filesystem;

// What zbarimg reads in a picture, one symbol per line.
std::string decodedQR(const fs::path& picture) {
    auto read = runTool({.program = "zbarimg", .arguments = {"--quiet", "--raw", picture.string()},
                         .timeout = std::chrono::seconds(20)});
    return read.text;
}

TEST(PanelRender, WritesTheDarkDemoPanelWhoseCodeCarriesTheSecureLink) {
    TempFolder home;
    const fs::path out = home.path() / "panel.png";
    auto result = runProgram({"--render-panel", out.string()}, home.path());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    QImage picture(QString::fromStdString(out.string()));
    ASSERT_FALSE(picture.isNull()) << result.output;
    EXPECT_EQ(picture.width(), 600);  // 300 points at twice the density
    EXPECT_GT(picture.height(), 600);

    // Dark: most of the panel is the dark window backdrop.
    std::vector<int> lightness;
    for (int y = 0; y < picture.height(); y += 4)
        for (int x = 0; x < picture.width(); x += 4) lightness.push_back(qGray(picture.pixel(x, y)));
    std::nth_element(lightness.begin(), lightness.begin() + lightness.size() / 2, lightness.end());
    EXPECT_LT(lightness[lightness.size() / 2], 80);

    EXPECT_EQ(decodedQR(out), demoPanelLink() + "\n");
    EXPECT_TRUE(demoPanelLink().starts_with("https://"));
    EXPECT_NE(demoPanelLink().find(":8047/#k="), std::string::npos);
    EXPECT_FALSE(fs::exists(home.path() / ".pallimor"));
}

TEST(PanelRender, StartsNothingAndTouchesNoConfigurationWhateverHappens) {
    TempFolder home;
    std::ofstream(home.path() / "file") << "not a folder";
    struct Case {
        const char* name;
        fs::path out;
        bool written;
    };
    for (const auto& c : {Case{"unwritable", home.path() / "file" / "panel.png", false},
                          Case{"with_a_port", home.path() / "p.png", true}}) {
        SCOPED_TRACE(c.name);
        const uint16_t port = freePort();
        auto result = runProgram({"--render-panel", c.out.string(), "--port", std::to_string(port)}, home.path());
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(fs::exists(c.out), c.written);
        EXPECT_EQ(result.output.find("Ctrl-C to quit."), std::string::npos);  // no service
    }
    auto result = runProgram({"--render-panel", (home.path() / "q.png").string(), "--port", "1"}, home.path());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(fs::exists(home.path() / ".pallimor"));
    EXPECT_FALSE(fs::exists(home.path() / ".config"));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(home.path())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"file", "p.png", "q.png"}));  // the home holds only what the test made
}

TEST(QrCode, EightPixelModulesAtLevelMAndNothingForWhatCannotBeEncoded) {
    const std::string link = "http://192.168.1.20:8045/#k=abcdefghjkmn";  // 40 bytes: version 3 at level M
    auto image = qrImage(link);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), (4 * 3 + 17) * 8);
    EXPECT_EQ(image->height(), image->width());
    EXPECT_EQ(qGray(image->pixel(0, 0)), 0);  // a finder pattern's corner: no quiet zone
    EXPECT_EQ(qrImage(""), std::nullopt);
    EXPECT_EQ(qrImage(std::string(3000, 'a')), std::nullopt);  // beyond version 40
}

}  // namespace
}  // namespace pallimor::test
