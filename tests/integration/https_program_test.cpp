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
#include <sstream>
#include <sys/stat.h>

namespace pallimor::test {
namespace {

namespace fs = std::filesystem;

// The lead of the program's warning lines. The tests join it to the message text and compare
// bytes, so the two trailing spaces count as well.
const std::string kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F  ";

// A file that cannot be read becomes a visible word instead of an exception, so a comparison with
// real content fails and shows why.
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

// The alternative names a server certificate should carry, in order, because the caller compares
// whole vectors. A LAN address comes first, followed by the two loopback names. When the banner
// shows "localhost" there is no LAN address to add, so two names remain.
std::vector<std::string> expectedNames(const std::string& ip) {
    if (ip == "localhost") return {"IP:127.0.0.1", "DNS:localhost"};
    return {"IP:" + ip, "IP:127.0.0.1", "DNS:localhost"};
}

TEST(HTTPSProgram, FirstStartMakesTheCAAndServesTheAPIOverHTTPS) {
    TempFolder home;
    // Declared after the temporary folder and therefore destroyed before it, so the folder
    // outlives the program that writes there.
    RunningProgram program({}, home.path(), ownConfig(home.path()));
    const fs::path tls = home.path() / ".pallimor" / "tls";
    // The address depends on the machine running the test, so it is taken from the banner and then
    // expected in server.ip, the common name and the alternative names.
    const std::string ip = bannerAddress(program.output());
    // HTTPS has no port setting here: it follows from the plain port, so 8080 would give 8082.
    const uint16_t securePort = program.port() + 2;

    for (const char* file : {"ca.ext", "ca.key", "ca.csr", "ca.pem", "pallimor-ca.cer", "server.ext", "server.key",
                             "server.csr", "server.pem", "server.p12", "server.ip"})
        EXPECT_TRUE(fs::exists(tls / file)) << file;
    EXPECT_EQ(read(tls / "server.ip"), ip);
    for (const char* secret : {"ca.key", "server.key"}) {
        // Zeroed first, so if stat fails the mode stays 0 and the permission check below fails
        // rather than reading leftovers.
        struct stat info{};
        stat((tls / secret).c_str(), &info);
        // The mask drops the file type bits and keeps the permissions. 0600 means the owner may
        // read and write, and nobody else has access.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << secret;
    }

    // With --cacert curl accepts the server only through the program's own CA, so exit code 0 also
    // proves the chain and that the certificate covers the loopback address.
    auto curl = runCommand({"curl", "-sS", "--max-time", "10", "--cacert", (tls / "ca.pem").string(),
                            "https://127.0.0.1:" + std::to_string(securePort) + "/info?k=" + program.accessCode()});
    EXPECT_EQ(curl.exitCode, 0);
    EXPECT_EQ(curl.output, "{\"camera\":false}");

    // Both loopback names must verify against the same certificate, whose common name stays the
    // banner's address whichever host was asked for.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        auto reply = httpsGet(securePort, "/info?k=" + program.accessCode(), tls / "ca.pem", host);
        ASSERT_TRUE(reply.verified) << host;
        EXPECT_EQ(reply.commonName, ip);
        EXPECT_EQ(reply.altNames, expectedNames(ip));
        EXPECT_EQ(reply.http.status, 200);
        // The same route table, access code included.
        EXPECT_EQ(httpsGet(securePort, "/info?k=wrong", tls / "ca.pem", host).http.status, 403);
    }
    // No warning about the secure side; this machine may lack a sound server, which is said too.
    std::istringstream lines(program.output());
    // Goes through the output line by line. A warning passes if it begins with one of the three
    // sound-related texts; any other fails the test and is printed.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(kWarning))
            EXPECT_TRUE(line.starts_with(kWarning + "Audio engine failed") || line.starts_with(kWarning + "No audio device") ||
                        line.starts_with(kWarning + "On Linux, make it with"))
                << line;
}

// Checks the profile from the inside: the body is saved, parsed as a property list, and its
// embedded certificate compared with the CA file on disk.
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
    // plistlib turns the data element back into raw bytes, and writing them to the binary buffer
    // avoids any text encoding, so the output can be compared byte for byte.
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

TEST(HTTPSProgram, AndroidGetsTheCAFileItselfWithTheCode) {
    TempFolder home;
    RunningProgram program({}, home.path(), ownConfig(home.path()));
    const fs::path tls = home.path() / ".pallimor" / "tls";
    auto file = httpGet(program.port(), "/pallimor-ca.cer?k=" + program.accessCode());
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.headers["content-type"], "application/x-x509-ca-cert");
    EXPECT_EQ(file.body, read(tls / "pallimor-ca.cer"));
    // The code is required here, unlike for the profile, which the test above fetches without one.
    EXPECT_EQ(httpGet(program.port(), "/pallimor-ca.cer").status, 403);

    // Without its authority the service says so rather than sending an empty certificate.
    fs::remove(tls / "pallimor-ca.cer");
    // The program is still running when the file goes, so the answer has to follow the disk and
    // not a copy kept from start-up.
    auto missing = httpGet(program.port(), "/pallimor-ca.cer?k=" + program.accessCode());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "no certificate yet");
}

TEST(HTTPSProgram, SecondStartKeepsTheFilesAndTheSettingChoosesThePassword) {
    TempFolder home;
    const fs::path tls = home.path() / ".pallimor" / "tls";
    fs::create_directories(home.path() / ".config" / "pallimor");
    // The temporary stream is closed at the end of this statement, so the setting is fully on disk
    // before the first program starts.
    std::ofstream(home.path() / ".config" / "pallimor" / "settings.json") << R"({"localIdentityPassword": "s3cret-pass"})";
    std::string before;
    {
        // The inner block ends this program before the second starts on the same folder; the
        // contents are kept in a string declared outside it.
        RunningProgram first({}, home.path(), ownConfig(home.path()));
        before = read(tls / "ca.key") + read(tls / "server.p12") + read(tls / "server.pem");
    }
    RunningProgram second({}, home.path(), ownConfig(home.path()));
    // The CA key, the bundle and the server certificate are compared as one string, so a change in
    // one of them is enough to fail.
    EXPECT_EQ(read(tls / "ca.key") + read(tls / "server.p12") + read(tls / "server.pem"), before);
    EXPECT_TRUE(httpsGet(second.port() + 2, "/info?k=" + second.accessCode(), tls / "ca.pem").verified);

    std::string bundle = read(tls / "server.p12");
    // The bundle opens with the password from the settings file, which shows that the setting was
    // used when it was made.
    EXPECT_TRUE(identityFromPKCS12(bundle, "s3cret-pass"));
    auto wrong = identityFromPKCS12(bundle, "quillbarnetz");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "Could not load server identity (-25293)");
}

TEST(HTTPSProgram, ADamagedBundleIsRemadeAndServed) {
    TempFolder home;
    const fs::path tls = home.path() / ".pallimor" / "tls";
    { RunningProgram first({}, home.path(), ownConfig(home.path())); }
    // Opening the stream truncates the file, so nothing of the valid bundle from the first run
    // remains.
    std::ofstream(tls / "server.p12") << "damaged";

    RunningProgram program({}, home.path(), ownConfig(home.path()));
    std::string out = program.output();
    // The number in this message differs from the one for a wrong password in the test above, so
    // the two failures stay distinguishable.
    EXPECT_NE(out.find(kWarning + "The HTTPS certificate could not be loaded (Could not load server identity (-26275)); "
                                  "making a new one.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("HTTPS disabled"), std::string::npos) << out;
    EXPECT_TRUE(httpsGet(program.port() + 2, "/info?k=" + program.accessCode(), tls / "ca.pem").verified);
    EXPECT_NE(out.find("then use https://"), std::string::npos) << out;
}

TEST(HTTPSProgram, AnUnusableAuthorityLeavesPlainHTTPWorkingAndNoHTTPSLink) {
    TempFolder home;
    const fs::path tls = home.path() / ".pallimor" / "tls";
    fs::create_directories(tls);
    // CA files that are present but useless, and a damaged bundle for this address: the
    // bundle is re-made, and that fails at signing.
    for (const char* file : {"ca.key", "ca.pem"}) std::ofstream(tls / file) << "kept";
    std::ofstream(tls / "server.p12") << "damaged";
    std::ofstream(tls / "server.ip") << lanAddress();

    RunningProgram program({}, home.path(), ownConfig(home.path()));
    std::string out = program.output();
    // Searched as one string, so the two warnings must follow each other directly. The text after
    // "openssl x509: " is left open because it comes from the tool.
    EXPECT_NE(out.find(kWarning + "The HTTPS certificate could not be loaded (Could not load server identity (-26275)); "
                                  "making a new one.\n" + kWarning + "HTTPS disabled: openssl x509: "),
              std::string::npos) << out;
    EXPECT_EQ(httpGet(program.port(), "/info?k=" + program.accessCode()).status, 200);
    EXPECT_FALSE(httpsGet(program.port() + 2, "/info?k=" + program.accessCode(), tls / "ca.pem").verified);
    // A failed re-make must leave the existing bundle as it was.
    EXPECT_EQ(read(tls / "server.p12"), "damaged");
    for (const char* https : {"https://", "pallimor.mobileconfig"}) EXPECT_EQ(out.find(https), std::string::npos) << https;
}

// TLS 1.2 only with forward secrecy and authenticated encryption; TLS 1.3 as the library has it.
TEST(HTTPSProgram, TLS12AcceptsOnlyECDHEWithAEADCiphers) {
    RunningProgram program;
    const uint16_t securePort = program.port() + 2;
    // One handshake to try: the TLS 1.2 ciphers offered, the highest version the client allows,
    // and the expected result.
    struct Case {
        const char* name;
        std::string offer;
        int highest;
        Handshake expected;
    };
    // An empty expectation means the handshake is refused. The last row offers a cipher refused on
    // its own under TLS 1.2, yet connects, because TLS 1.3 negotiates from its own suites.
    const Case cases[] = {
        {"ecdhe_aes128_gcm", "ECDHE-RSA-AES128-GCM-SHA256", TLS1_2_VERSION, {"TLSv1.2", "ECDHE-RSA-AES128-GCM-SHA256"}},
        {"ecdhe_aes256_gcm", "ECDHE-RSA-AES256-GCM-SHA384", TLS1_2_VERSION, {"TLSv1.2", "ECDHE-RSA-AES256-GCM-SHA384"}},
        {"ecdhe_chacha20", "ECDHE-RSA-CHACHA20-POLY1305", TLS1_2_VERSION, {"TLSv1.2", "ECDHE-RSA-CHACHA20-POLY1305"}},
        {"rsa_key_exchange_gcm", "AES128-GCM-SHA256", TLS1_2_VERSION, {}},
        {"rsa_key_exchange_cbc", "AES256-SHA", TLS1_2_VERSION, {}},
        {"ecdhe_cbc_sha1", "ECDHE-RSA-AES128-SHA", TLS1_2_VERSION, {}},
        {"ecdhe_cbc_sha256", "ECDHE-RSA-AES128-SHA256", TLS1_2_VERSION, {}},
        {"dhe_gcm", "DHE-RSA-AES128-GCM-SHA256", TLS1_2_VERSION, {}},
        {"tls13_whatever_the_tls12_offer", "AES128-GCM-SHA256", TLS1_3_VERSION, {"TLSv1.3", "TLS_AES_256_GCM_SHA384"}},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message; the checks below do not abort, so the remaining rows
        // still run.
        SCOPED_TRACE(c.name);
        auto got = offerCiphers(securePort, c.offer, c.highest);
        EXPECT_EQ(got.protocol, c.expected.protocol);
        EXPECT_EQ(got.cipher, c.expected.cipher);
    }
}

// A phone's page opens a new connection for every poll; coming back, it skips the full
// handshake, over either version.
TEST(HTTPSProgram, ReturningClientResumesItsSession) {
    RunningProgram program;
    // Resumption works differently in the two versions, so both are tried against the same running
    // program.
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version);
        EXPECT_TRUE(resumesSession(program.port() + 2, "/info?k=" + program.accessCode(), version));
    }
}

}  // namespace
}  // namespace pallimor::test
