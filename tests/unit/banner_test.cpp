// The start-up banner, line by line, for each state the service can start in.
#include "app/banner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace pallimor::test {
namespace {

// One start-up state and the text it must give. The port 9000 and the key "c0de" are set in the
// test body, not here, so the expected links in each row have to repeat them.
struct BannerCase {
    // Also becomes the test's name through the lambda under the table, so it must be unique there
    // and hold only letters, digits and underscores.
    const char* name;
    std::string ip;
    bool httpsRuns;
    std::vector<std::string> lines;  // the text split at line ends
};

void PrintTo(const BannerCase& c, std::ostream* out) { *out << c.name; }

// getline drops each line end and reports nothing after the last one: "a\n\n" gives {"a", ""}. "a"
// and "a\n" give the same list, so a lost final line end does not show here; the ends_with check
// in the test catches it.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A std::string, because the rows join it to literals with +, which two plain literals do not
// allow.
const std::string kArrow = "\xE2\x86\x92";

class Banner : public ::testing::TestWithParam<BannerCase> {};

TEST_P(Banner, ShowsOnlyLinksThatWork) {
    Options options;
    // Only the port is set. The first row still expects the HTTPS link on 9002, so that number
    // must come from bannerText or from the defaults in Options.
    options.port = 9000;
    std::string text = bannerText(GetParam().ip, options, "c0de", GetParam().httpsRuns);
    EXPECT_EQ(linesOf(text), GetParam().lines) << text;
    // The block ends with an empty line once the console adds its own line end.
    EXPECT_TRUE(text.ends_with("Ctrl-C to quit.\n\n"));
}

// The rows cross two facts: a real address or "localhost", and HTTPS running or not. Without HTTPS
// the certificate steps and the https link vanish. With "localhost" both rows expect the same
// text, so httpsRuns must change nothing there. The camera link names localhost in all four.
INSTANTIATE_TEST_SUITE_P(
    Program, Banner,
    ::testing::Values(
        BannerCase{"lan_address_with_https", "192.0.2.7", true,
                   {"", "Pallimor is running. On the phone (same Wi-Fi), open Safari and go to:", "",
                    "    http://192.0.2.7:9000/#k=c0de", "",
                    "Then tap Share " + kArrow + " Add to Home Screen. Hold any key to choose your apps.", "",
                    "Modern iPhone (voice, camera, mic): once, open http://192.0.2.7:9000/pallimor.mobileconfig,",
                    "install it, enable it in Settings " + kArrow + " General " + kArrow + " About " + kArrow +
                        " Certificate Trust Settings,",
                    "then use https://192.0.2.7:9002/#k=c0de",
                    "Camera for OBS (Media Source): http://localhost:9000/camera.mjpg?k=c0de", "Ctrl-C to quit.", ""}},
        BannerCase{"lan_address_without_https", "192.0.2.7", false,
                   {"", "Pallimor is running. On the phone (same Wi-Fi), open Safari and go to:", "",
                    "    http://192.0.2.7:9000/#k=c0de", "",
                    "Then tap Share " + kArrow + " Add to Home Screen. Hold any key to choose your apps.", "",
                    "Camera for OBS (Media Source): http://localhost:9000/camera.mjpg?k=c0de", "Ctrl-C to quit.", ""}},
        BannerCase{"no_network_with_https", "localhost", true,
                   {"", "Pallimor is running, but no network was found.",
                    "The phone cannot reach this computer until it joins one: connect it to the phone's Wi-Fi,",
                    "then start Pallimor again to get the phone's link.", "",
                    "Camera for OBS (Media Source): http://localhost:9000/camera.mjpg?k=c0de", "Ctrl-C to quit.", ""}},
        BannerCase{"no_network_without_https", "localhost", false,
                   {"", "Pallimor is running, but no network was found.",
                    "The phone cannot reach this computer until it joins one: connect it to the phone's Wi-Fi,",
                    "then start Pallimor again to get the phone's link.", "",
                    "Camera for OBS (Media Source): http://localhost:9000/camera.mjpg?k=c0de", "Ctrl-C to quit.", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pallimor::test
