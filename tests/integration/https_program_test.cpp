// The real program's secure side: the local CA made at start-up, HTTPS on port + 2 and
// the trust profile, checked with curl and an OpenSSL client against the program's own CA.
#include "core/files.h"
#include "core/lan_address.h"
#include "tls/tls_identity.h"
#include "tls/tls_error.h"

#include "running_program.h"
#include "tls_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace pallimor::test {
namespace {

namespace fs = std::filesystem;

const std::string kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F  ";

std::string read(const fs::path& file) { return readFile(file).value_or("<missing>"); }

// The settings file stays inside the test's home folder, whatever the caller's is.
std::map<std::string, std::string> ownConfig(const fs::path& home) {
    return {{"XDG_CONFIG_HOME", (home / ".config").string()}};
}

// The address in the banner's first link.
std::string bannerAddress(const std::string& output) {
    auto from = output.find("    http://") + 11;
    return output.substr(from, output.find(':', from) - from);
}

std::vector<std::string> expectedNames(const std::string& ip) {
    if (ip == "localhost") return {"IP:127.0.0.1", "DNS:localhost"};
    return {"IP:" + ip, "IP:127.0.0.1", "DNS:localhost"};
}

TEST(HTTPSProgram, FirstStartMakesTheCAAndServesTheAPIOverHTTPS) {
    TempFolder home;
    RunningProgram program({}, home.path(), ownConfig(home.path()));
    const fs::path tls = home.path() / ".pallimor" / "tls";
    const std::string ip = bannerAddress(program.output());
    const uint16_t securePort = program.port() + 2;

    for (const char* file : {"ca.ext", "ca.key", "ca.csr", "ca.pem", "pallimor-ca.cer", "server.ext", "server.key",
                             "server.csr", "server.pem", "server.p12", "server.ip"})
        EXPECT_TRUE(fs::exists(tls / file)) << file;
    EXPECT_EQ(read(tls / "server.ip"), ip);
    for (const char* secret : {"ca.key", "server.key"}) {
        struct stat info{};
        stat((tls / secret).c_str(), &info);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << secret;
    }

    auto curl = runCommand({"curl", "-sS", "--max-time", "10", "--cacert", (tls / "ca.pem").string(),
                            "https://127.0.0.1:" + std::to_string(securePort) + "/info?k=" + program.token()});
    EXPECT_EQ(curl.exitCode, 0);
    EXPECT_EQ(curl.output, "{\"camera\":false}");

    for (const std::string host : {"127.0.0.1", "localhost"}) {
        auto reply = httpsGet(securePort, "/info?k=" + program.token(), tls / "ca.pem", host);
        ASSERT_TRUE(reply.verified) << host;
        EXPECT_EQ(reply.commonName, ip);
        EXPECT_EQ(reply.altNames, expectedNames(ip));
        EXPECT_EQ(reply.http.status, 200);
        // The same route table, access code included.
        EXPECT_EQ(httpsGet(securePort, "/info?k=wrong", tls / "ca.pem", host).http.status, 403);
    }
    EXPECT_EQ(program.output().find(kWarning), std::string::npos) << program.output();
}

TEST(HTTPSProgram, ProfileCarriesTheCAFileOverBothListeners) {
    TempFolder home;
    RunningProgram program({}, home.path(), ownConfig(home.path()));
    const fs::path tls = home.path() / ".pallimor" / "tls";
    std::string der = read(tls / "pallimor-ca.cer");
    auto plain = httpGet(program.port(), "/pallimor.mobileconfig");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.headers["content-type"], "application/x-apple-aspen-config");
    EXPECT_NE(plain.body.find("<data>"), std::string::npos);

    fs::path file = home.path() / "profile.mobileconfig";
    std::ofstream(file, std::ios::binary) << plain.body;
    auto inner = runCommand({"python3", "-c",
                             "import plistlib, sys\n"
                             "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                             "sys.stdout.buffer.write(d['PayloadContent'][0]['PayloadContent'])\n",
                             file.string()});
    EXPECT_EQ(inner.exitCode, 0);
    EXPECT_EQ(inner.output, der);

    auto secure = httpsGet(program.port() + 2, "/pallimor.mobileconfig", tls / "ca.pem");
    EXPECT_EQ(secure.http.body, plain.body);
}

TEST(HTTPSProgram, SecondStartKeepsTheFilesAndTheSettingChoosesThePassword) {
    TempFolder home;
    const fs::path tls = home.path() / ".pallimor" / "tls";
    fs::create_directories(home.path() / ".config" / "pallimor");
    std::ofstream(home.path() / ".config" / "pallimor" / "settings.json") << R"({"localIdentityPassword": "s3cret-pass"})";
    std::string before;
    {
        RunningProgram first({}, home.path(), ownConfig(home.path()));
        before = read(tls / "ca.key") + read(tls / "server.p12") + read(tls / "server.pem");
    }
    RunningProgram second({}, home.path(), ownConfig(home.path()));
    EXPECT_EQ(read(tls / "ca.key") + read(tls / "server.p12") + read(tls / "server.pem"), before);
    EXPECT_TRUE(httpsGet(second.port() + 2, "/info?k=" + second.token(), tls / "ca.pem").verified);

    std::string bundle = read(tls / "server.p12");
    EXPECT_TRUE(identityFromPKCS12(bundle, "s3cret-pass"));
    auto wrong = identityFromPKCS12(bundle, "quillbarnetz");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "Could not load server identity (-25293)");
}

TEST(HTTPSProgram, ADamagedBundleLeavesPlainHTTPWorking) {
    TempFolder home;
    const fs::path tls = home.path() / ".pallimor" / "tls";
    fs::create_directories(tls);
    // Files that claim to be current for this address, so nothing is re-made.
    for (const char* file : {"ca.key", "ca.pem"}) std::ofstream(tls / file) << "kept";
    std::ofstream(tls / "server.p12") << "damaged";
    std::ofstream(tls / "server.ip") << lanAddress();

    RunningProgram program({}, home.path(), ownConfig(home.path()));
    EXPECT_NE(program.output().find(kWarning + "HTTPS disabled: Could not load server identity (-26275)\n"), std::string::npos)
        << program.output();
    EXPECT_EQ(httpGet(program.port(), "/info?k=" + program.token()).status, 200);
    EXPECT_FALSE(httpsGet(program.port() + 2, "/info?k=" + program.token(), tls / "ca.pem").verified);
    EXPECT_EQ(read(tls / "server.p12"), "damaged");
}

}  // namespace
}  // namespace pallimor::test
