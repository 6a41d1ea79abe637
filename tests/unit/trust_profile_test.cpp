// The trust profile, read back by an independent property-list parser (Python's plistlib).
#include "features/secure_link/trust_profile.h"

#include "core/files.h"
#include "features/secure_link/secure_link_feature.h"
#include "feature_context.h"
#include "http/routes.h"

#include "running_program.h"
#include "tls_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace pallimor::test {
namespace {

namespace fs = std::filesystem;

// Every byte value, so no encoding step may alter or drop any of them.
std::string allBytes() {
    // Property lists carry data as base64, which works in groups of three bytes. 256 leaves a
    // remainder of 1 when divided by 3, so each round starts one place later in a group, and over
    // three rounds every value meets every place.
    std::string bytes;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    // The two extra bytes make 770 in all, which leaves a last group of two bytes and so tests the
    // padding as well.
    return bytes + "\x30\x82";
}

// The profile as JSON, with data values as {"hex": …}.
nlohmann::json parsed(const std::string& plist, const fs::path& scratch) {
    // Written in binary mode so the parser reads the same bytes the profile was built with.
    fs::path file = scratch / "profile.mobileconfig";
    std::ofstream(file, std::ios::binary) << plist;
    // Forcing the XML format makes a profile in another property-list form fail here. JSON has no
    // byte type, so the default function turns data values into hex objects.
    auto result = runCommand({"python3", "-c",
                              "import json, plistlib, sys\n"
                              "d = plistlib.load(open(sys.argv[1], 'rb'), fmt=plistlib.FMT_XML)\n"
                              "print(json.dumps(d, default=lambda b: {'hex': b.hex()}))\n",
                              file.string()});
    // An ASSERT cannot be used in a function that returns a value. If the command fails, the
    // profile is printed here, and parsing output that is not JSON then throws and ends the test.
    EXPECT_EQ(result.exitCode, 0) << plist;
    return nlohmann::json::parse(result.output);
}

// Lower case, to match Python's bytes.hex(). The loop variable is unsigned so that bytes from 0x80
// up do not give a negative index: 0xFF becomes "ff".
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) text += {digits[c >> 4], digits[c & 15]};
    return text;
}

TEST(TrustProfile, CarriesBothPayloadsAndTheCertificateBytesUnchanged) {
    TempFolder scratch;
    std::string certificate = allBytes();
    auto profile = parsed(trustProfile(certificate), scratch.path());
    nlohmann::json expected = {
        {"PayloadType", "Configuration"},
        {"PayloadVersion", 1},
        {"PayloadIdentifier", "com.pallimor.ca"},
        {"PayloadUUID", "3B8E9D10-7C2F-4E61-A5B3-50A1C0DEC0A2"},
        {"PayloadDisplayName", "Pallimor"},
        {"PayloadOrganization", "Pallimor"},
        {"PayloadDescription", "Lets this iPhone open Pallimor on your Mac over HTTPS (needed for camera, mic and voice)."},
        {"PayloadContent",
         {{{"PayloadType", "com.apple.security.root"},
           {"PayloadVersion", 1},
           {"PayloadIdentifier", "com.pallimor.ca.cert"},
           {"PayloadUUID", "6F1C2A4E-2B7D-4C5A-9E1F-50A1C0DEC0A1"},
           {"PayloadDisplayName", "Pallimor CA"},
           {"PayloadCertificateFileName", "pallimor-ca.cer"},
           {"PayloadContent", {{"hex", hex(certificate)}}}}}}};
    // The whole document is compared, so an extra key fails as surely as a missing or changed one.
    EXPECT_EQ(profile, expected);
}

// The route table's answer written by a connection that only records it.
class RecordedConnection final : public HTTPConnection {
public:
    std::string bytes;
    void cancel() override {}
    void setOnClose(std::function<void()>) override {}
    void beginStream(std::string) override {}
    bool sendPiece(std::shared_ptr<const std::string>) override { return false; }
    void takeOver(std::function<void(HandedOver)>) override {}

protected:
    // Keeps the complete answer, status line and headers included, for parseReply to take apart. A
    // second answer would replace the first.
    void sendFinal(std::string answer) override { bytes = std::move(answer); }
};

TEST(TrustProfile, RouteAnswers404UntilTheCertificateExistsThenTheProfileToAnyone) {
    TestFeatureContext bench;
    SecureLinkFeature secureLink(bench.context(), "192.0.2.7", nullptr);
    fs::path certificate = bench.folder() / ".pallimor" / "tls" / "pallimor-ca.cer";
    // The table is given a code that the requests below do not present, so an answer of 200 shows
    // that this route does not ask for it.
    RouteTable routes("code");
    secureLink.addRoutes(routes);
    auto ask = [&](const std::string& method) {
        // A fresh connection for each request, so no reply can be left over from the one before.
        auto connection = std::make_shared<RecordedConnection>();
        HTTPRequest request;
        request.method = method;
        request.path = "/pallimor.mobileconfig";
        routes.handle(request, connection);
        return parseReply(connection->bytes);
    };

    auto before = ask("GET");
    EXPECT_EQ(before.status, 404);
    EXPECT_EQ(before.body, "no certificate yet");

    // A false result means the write succeeded. None of the four bytes is zero, so the literal
    // arrives whole. The feature and its routes stay the same, so the 200 below shows that the
    // file is looked for again after the first request.
    ASSERT_FALSE(writeFileAtomically(certificate, "\x30\x82\x01\x0a"));
    for (const char* method : {"GET", "POST"}) {
        auto after = ask(method);
        EXPECT_EQ(after.status, 200);
        EXPECT_EQ(after.headers["content-type"], "application/x-apple-aspen-config");
        EXPECT_EQ(after.body, trustProfile("\x30\x82\x01\x0a"));
    }
}

}  // namespace
}  // namespace pallimor::test
