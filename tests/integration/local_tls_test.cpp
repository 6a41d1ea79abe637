// The local certificate authority with the real openssl tool, seen through a wrapper that
// logs every run, so each case can tell exactly which tool runs happened.
#include "core/files.h"
#include "features/secure_link/local_tls.h"
#include "tls/tls_error.h"

#include "fake_tool.h"
#include "running_program.h"
#include "tls_client.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace pallimor::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bench::make and ToolFailureCase take this constant as their default, so a changed value stops
// the build here instead of quietly altering how long these tests may wait.
static_assert(kOpenSSLTimeout == std::chrono::seconds(60), "each openssl run has a minute by default");

// The expected lines in the tables below leave this prefix out, and the tests put it in front
// before comparing, so its two trailing spaces count.
const std::string kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F  ";

// A file that cannot be read gives a marker text instead of an error. LaterStart relies on this:
// with "server.p12" removed, the text before is "<missing>", the text after is the new bundle, and
// the two differ as sameServer = false expects.
std::string read(const fs::path& file) { return readFile(file).value_or("<missing>"); }

void writeScript(const fs::path& file, const std::string& body) { writeTool(file.parent_path(), file.filename(), body); }

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. If
// stat() fails, the zeroed struct gives 0, which matches none of the modes expected below.
unsigned modeOf(const fs::path& file) {
    struct stat info{};
    stat(file.c_str(), &info);
    return info.st_mode & 07777;
}

// A folder for the CA files, a logging wrapper around /usr/bin/openssl and the lines
// printed, with one LocalTLS over them.
struct Bench {
    TempFolder root;
    // Bench makes none of these nested folders itself, so a first start has to cope with a path
    // that is not there yet.
    fs::path dir = root.path() / "home" / ".pallimor" / "tls";
    fs::path log = root.path() / "runs.log";
    fs::path tool = root.path() / "openssl";
    std::vector<std::string> lines;

    // Members are built in the order they are declared, so make() can already use dir, tool and
    // lines here. The script is written after tls_ is built, in time for the first identity()
    // call. Its `exec` hands over to the real openssl, so exit status and standard error reach the
    // caller unchanged.
    explicit Bench(const std::string& password = LocalTLS::kDefaultPassword) : tls_(make(password)) {
        // One line per run: the arguments joined by spaces.
        writeScript(tool, "echo \"$*\" >> '" + log.string() + "'\nexec /usr/bin/openssl \"$@\"\n");
    }
    // Builds another LocalTLS over the same folder, which is how the tests play a later start,
    // with another password or a shorter time-out if wanted. The callback keeps a pointer to this
    // Bench, so the result must not outlive it.
    LocalTLS make(const std::string& password, milliseconds toolTimeout = kOpenSSLTimeout) {
        return LocalTLS(dir, password, tool, [this](const std::string& line) { lines.push_back(line); }, toolTimeout);
    }
    LocalTLS& tls() { return tls_; }
    // The runs since the last call, as their argument lines.
    std::vector<std::string> runs() {
        std::vector<std::string> all;
        // With no run since the last call there is no log; the stream then yields no lines and the
        // result is empty, which is what a case with `{}` for its runs expects.
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) all.push_back(line);
        // Removing the log is what makes the next call start from nothing; the wrapper's `>>`
        // creates it again at the next run. Tests also call runs() just to drop the runs of their
        // set-up.
        fs::remove(log);
        return all;
    }

private:
    // Must stay the last member: its callback writes to `lines`, which therefore has to be built
    // before it and destroyed after it.
    LocalTLS tls_;
};

// The order matters: the request makes ca.key, the second run signs with that key to make ca.pem,
// and the third converts ca.pem. File names are relative because the tool runs inside the folder.
// The log joins arguments with spaces, so it cannot show that the subject with its space is one
// argument; the arguments_unchanged case covers that.
const std::vector<std::string> kCARuns = {
    "req -new -newkey rsa:2048 -nodes -keyout ca.key -out ca.csr -subj /CN=Pallimor CA",
    "x509 -req -in ca.csr -signkey ca.key -sha256 -days 3650 -extfile ca.ext -out ca.pem",
    "x509 -in ca.pem -outform der -out pallimor-ca.cer",
};

// The address shows up here just in the subject. The alternative names travel through server.ext,
// so they have to be checked in that file or in the certificate.
std::vector<std::string> serverRuns(const std::string& ip, const std::string& password = LocalTLS::kDefaultPassword) {
    return {"req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=" + ip,
            "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 800 -sha256 -extfile server.ext -out server.pem",
            "pkcs12 -export -inkey server.key -in server.pem -certfile ca.pem -out server.p12 -passout pass:" + password};
}

constexpr long kDay = 24 * 60 * 60;

// Re-signs "server.pem" with the CA so that it runs out `fromNow` seconds from now, and
// bundles it again as the program would: the files of an install made long ago.
void ageServerCertificate(const fs::path& dir, long fromNow) {
    // The ASSERT macros return from this helper alone, not from the test that called it, so the
    // caller has to look at HasFatalFailure() before going on.
    auto server = readPemCertificate(dir / "server.pem");
    FILE* in = std::fopen((dir / "ca.key").c_str(), "r");
    ASSERT_TRUE(server && in);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> caKey(PEM_read_PrivateKey(in, nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::fclose(in);
    ASSERT_TRUE(caKey);
    // The start moves along with the end, so the certificate keeps its 800-day span. For fromNow =
    // -kDay it began 801 days ago and ended yesterday; for 10 * kDay it began 790 days ago.
    X509_gmtime_adj(X509_getm_notBefore(server.get()), fromNow - 800 * kDay);
    X509_gmtime_adj(X509_getm_notAfter(server.get()), fromNow);
    // Signing comes after both date changes because the signature covers them. X509_sign returns
    // the signature's size, or 0 on failure, hence the comparison with 0.
    ASSERT_GT(X509_sign(server.get(), caKey.get(), EVP_sha256()), 0);
    FILE* out = std::fopen((dir / "server.pem").c_str(), "w");
    ASSERT_TRUE(out);
    PEM_write_X509(out, server.get());
    // Closing flushes the new certificate to disk; the pkcs12 run below reads the file by name and
    // could otherwise find it incomplete.
    std::fclose(out);
    // Uses the real openssl instead of the logging wrapper, so this run does not appear among
    // those the test counts. The bundle must be made again because server.p12 still holds the
    // certificate with the old dates.
    LocalTLS tool(dir, "", "/usr/bin/openssl", [](const std::string&) {});
    auto bundled = tool.openssl({"pkcs12", "-export", "-inkey", "server.key", "-in", "server.pem", "-certfile", "ca.pem",
                                 "-out", "server.p12", "-passout", std::string("pass:") + LocalTLS::kDefaultPassword});
    ASSERT_TRUE(bundled) << bundled.error().message;
}

// Takes the first list by value, so kCARuns itself stays unchanged when the server runs are
// appended.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(LocalTLS, FirstStartMakesTheCAAndServerFilesAndLoadsTheIdentity) {
    Bench bench;
    auto identity = bench.tls().identity("192.0.2.7");
    ASSERT_TRUE(identity) << (bench.lines.empty() ? "" : bench.lines[0]);
    // A first CA is made silently. The line about a new certificate authority is expected in
    // LaterStart, where an earlier CA may already be trusted by a phone.
    EXPECT_TRUE(bench.lines.empty());
    EXPECT_EQ(bench.runs(), concat(kCARuns, serverRuns("192.0.2.7")));

    const fs::path& d = bench.dir;
    EXPECT_EQ(read(d / "ca.ext"), "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n");
    // These are exact bytes: the last line of server.ext has no line end, and neither has
    // server.ip below.
    EXPECT_EQ(read(d / "server.ext"), "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                                      "extendedKeyUsage=serverAuth\nsubjectAltName=IP:192.0.2.7,IP:127.0.0.1,DNS:localhost");
    EXPECT_EQ(read(d / "server.ip"), "192.0.2.7");
    EXPECT_EQ(modeOf(d / "ca.key"), 0600u);
    EXPECT_EQ(modeOf(d / "server.key"), 0600u);
    EXPECT_EQ(modeOf(d / "server.p12"), 0600u);
    EXPECT_EQ(modeOf(d), 0700u);

    auto server = readPemCertificate(d / "server.pem");
    auto ca = readPemCertificate(d / "ca.pem");
    ASSERT_TRUE(server && ca);
    EXPECT_EQ(commonName(server.get()), "192.0.2.7");
    EXPECT_EQ(altNames(server.get()), (std::vector<std::string>{"IP:192.0.2.7", "IP:127.0.0.1", "DNS:localhost"}));
    EXPECT_EQ(commonName(ca.get()), "Pallimor CA");
    // X509_check_ca has several non-zero answers; 1 is the one for a version 3 certificate whose
    // basic constraints say CA:TRUE.
    EXPECT_EQ(X509_check_ca(ca.get()), 1);
    // The DER file is the same certificate as ca.pem.
    std::string der = read(d / "pallimor-ca.cer");
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a separate
    // variable.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    Certificate fromDer(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())), X509_free);
    ASSERT_TRUE(fromDer);
    EXPECT_EQ(X509_cmp(fromDer.get(), ca.get()), 0);

    // The identity is the server certificate with its key, sent along with the CA.
    EXPECT_EQ(X509_cmp(identity->certificate.get(), server.get()), 0);
    EXPECT_EQ(X509_check_private_key(identity->certificate.get(), identity->key.get()), 1);
    ASSERT_EQ(identity->chain.size(), 1u);
    EXPECT_EQ(X509_cmp(identity->chain[0].get(), ca.get()), 0);
}

// A second start over the files of a first start for 192.0.2.7.
struct LaterStartCase {
    const char* name;
    // Runs between the two starts, on the files the first one left, and before the test notes
    // their contents.
    std::function<void(const fs::path& dir)> change;
    std::string ip;
    // The exact runs of the second start, in order; empty means that the files were used as they
    // were.
    std::vector<std::string> runs;
    bool sameCA;
    bool sameServer;
    std::string line = {};  // the one line printed, after the warning sign; none when empty
    std::string password = LocalTLS::kDefaultPassword;
};

// GoogleTest finds this overload by the argument's type and prints the case name in place of the
// object's raw bytes.
void PrintTo(const LaterStartCase& c, std::ostream* out) { *out << c.name; }

class LaterStart : public ::testing::TestWithParam<LaterStartCase> {};

// Each case makes a full first start, changes the files, then starts again through a fresh
// LocalTLS. The run log shows what was remade, and comparing file contents from before and after
// shows what was kept.
TEST_P(LaterStart, RemakesOnlyWhatIsMissingOrStale) {
    Bench bench;
    ASSERT_TRUE(bench.tls().identity("192.0.2.7"));
    bench.runs();
    GetParam().change(bench.dir);
    if (HasFatalFailure()) return;
    // Read after the change, so a file the case removed counts as "<missing>" and its remake as a
    // difference. The key and the DER file together stand for the CA.
    std::string caBefore = read(bench.dir / "ca.key") + read(bench.dir / "pallimor-ca.cer");
    std::string serverBefore = read(bench.dir / "server.p12");

    auto identity = bench.make(GetParam().password).identity(GetParam().ip);
    ASSERT_TRUE(identity) << (bench.lines.empty() ? "" : bench.lines.back());
    EXPECT_EQ(bench.runs(), GetParam().runs);
    EXPECT_EQ(caBefore == read(bench.dir / "ca.key") + read(bench.dir / "pallimor-ca.cer"), GetParam().sameCA);
    EXPECT_EQ(serverBefore == read(bench.dir / "server.p12"), GetParam().sameServer);
    EXPECT_EQ(read(bench.dir / "server.ip"), GetParam().ip);
    EXPECT_EQ(commonName(identity->certificate.get()), GetParam().ip);
    EXPECT_EQ(bench.lines, GetParam().line.empty() ? std::vector<std::string>{}
                                                   : std::vector<std::string>{kWarning + GetParam().line});

    // Whatever was kept or made chains to the CA the phone is given, and serves a while yet.
    auto ca = readPemCertificate(bench.dir / "ca.pem");
    ASSERT_TRUE(ca);
    ASSERT_EQ(identity->chain.size(), 1u);
    EXPECT_EQ(X509_cmp(identity->chain[0].get(), ca.get()), 0);
    // X509_verify checks the signature against the CA's public key and does not look at dates, so
    // the expiry needs its own check below.
    EXPECT_EQ(X509_verify(identity->certificate.get(), X509_get0_pubkey(ca.get())), 1);
    EXPECT_FALSE(expiresBy(*identity->certificate, std::time(nullptr) + 30 * kDay));
}

// The expiry cases sit on both sides of the 30-day limit: 10 days left is remade, 31 days is kept.
// Losing either CA file means a new CA, and with it a new server certificate, since the old one
// was signed by the old key. A new address, a damaged bundle or another password remakes the
// server files and leaves the CA alone, so phones need no new profile.
INSTANTIATE_TEST_SUITE_P(
    LocalTLS, LaterStart,
    ::testing::Values(
        LaterStartCase{"same_address_runs_no_tool", [](const fs::path&) {}, "192.0.2.7", {}, true, true},
        LaterStartCase{"other_address_remakes_server_only", [](const fs::path&) {}, "198.51.100.4",
                       serverRuns("198.51.100.4"), true, false},
        LaterStartCase{"address_with_line_end_is_stale",
                       [](const fs::path& d) { std::ofstream(d / "server.ip") << "192.0.2.7\n"; }, "192.0.2.7",
                       serverRuns("192.0.2.7"), true, false},
        LaterStartCase{"missing_bundle_is_remade", [](const fs::path& d) { fs::remove(d / "server.p12"); }, "192.0.2.7",
                       serverRuns("192.0.2.7"), true, false},
        LaterStartCase{"missing_ca_pem_makes_new_ca_and_server", [](const fs::path& d) { fs::remove(d / "ca.pem"); },
                       "192.0.2.7", concat(kCARuns, serverRuns("192.0.2.7")), false, false,
                       "A new certificate authority was made: a phone that trusted the old one must install the profile again."},
        LaterStartCase{"missing_ca_key_makes_new_ca_and_server", [](const fs::path& d) { fs::remove(d / "ca.key"); },
                       "192.0.2.7", concat(kCARuns, serverRuns("192.0.2.7")), false, false,
                       "A new certificate authority was made: a phone that trusted the old one must install the profile again."},
        LaterStartCase{"expired_certificate_is_remade", [](const fs::path& d) { ageServerCertificate(d, -kDay); },
                       "192.0.2.7", serverRuns("192.0.2.7"), true, false,
                       "The HTTPS certificate has expired; making a new one."},
        LaterStartCase{"certificate_ending_in_10_days_is_remade", [](const fs::path& d) { ageServerCertificate(d, 10 * kDay); },
                       "192.0.2.7", serverRuns("192.0.2.7"), true, false,
                       "The HTTPS certificate expires within 30 days; making a new one."},
        LaterStartCase{"certificate_ending_in_31_days_is_kept", [](const fs::path& d) { ageServerCertificate(d, 31 * kDay); },
                       "192.0.2.7", {}, true, true},
        LaterStartCase{"truncated_bundle_is_remade",
                       [](const fs::path& d) { std::string b = read(d / "server.p12"); std::ofstream(d / "server.p12") << b.substr(0, b.size() / 2); },
                       "192.0.2.7", serverRuns("192.0.2.7"), true, false,
                       "The HTTPS certificate could not be loaded (Could not load server identity (-26275)); making a new one."},
        LaterStartCase{"changed_password_setting_remakes_the_bundle", [](const fs::path&) {}, "192.0.2.7",
                       serverRuns("192.0.2.7", "s3cret-pass"), true, false,
                       "The HTTPS certificate could not be loaded (Could not load server identity (-25293)); making a new one.",
                       "s3cret-pass"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalTLS, WithoutALanAddressTheCertificateNamesOnlyTheLoopback) {
    Bench bench;
    auto identity = bench.tls().identity("localhost");
    ASSERT_TRUE(identity) << (bench.lines.empty() ? "" : bench.lines[0]);
    EXPECT_EQ(commonName(identity->certificate.get()), "localhost");
    // "localhost" is not an address, so no IP entry is made from it; what remains are the two
    // loopback names that the first-start certificate lists after its address.
    EXPECT_EQ(altNames(identity->certificate.get()), (std::vector<std::string>{"IP:127.0.0.1", "DNS:localhost"}));
    EXPECT_EQ(read(bench.dir / "server.ip"), "localhost");
}

// What the tool runner reports, with fake tools standing in for openssl where the real
// one cannot be made to fail that way.
struct ToolFailureCase {
    const char* name;
    std::string script;  // empty: the real openssl
    std::vector<std::string> arguments;
    // The tool's exit status, -1 when a signal ended it, or ETIMEDOUT when it was stopped for
    // taking too long.
    int code;
    std::string description;  // whole description; "…" at the end: its beginning only
    milliseconds timeout = kOpenSSLTimeout;
};

void PrintTo(const ToolFailureCase& c, std::ostream* out) { *out << c.name; }

class ToolFailure : public ::testing::TestWithParam<ToolFailureCase> {};

TEST_P(ToolFailure, ReportsTheToolAndItsStandardError) {
    TempFolder root;
    fs::path tool = "/usr/bin/openssl";
    // The assignment inside the call sets `tool` to the fake's path before the script is written
    // there, and the LocalTLS below then uses that same path. With an empty script it stays the
    // real openssl.
    if (!GetParam().script.empty()) writeScript(tool = root.path() / "fake-openssl", GetParam().script);
    LocalTLS tls(root.path(), "x", tool, [](const std::string&) {}, GetParam().timeout);
    auto result = tls.openssl(GetParam().arguments);
    ASSERT_FALSE(result) << "no error";
    EXPECT_EQ(result.error().code, std::error_code(GetParam().code, tlsCategory()));
    EXPECT_STREQ(result.error().code.category().name(), "pallimor.tls");
    std::string expected = GetParam().description, got = result.error().message;
    if (expected.ends_with("…")) {
        // The ellipsis takes three bytes in UTF-8, so its string size is cut off, not one
        // character.
        expected.resize(expected.size() - std::string("…").size());
        EXPECT_TRUE(got.starts_with(expected)) << got;
    } else {
        std::string replaced = expected;
        // "DIR" stands for the temporary folder, whose path is known only while the test runs.
        if (auto at = replaced.find("DIR"); at != std::string::npos) replaced.replace(at, 3, root.path().string());
        EXPECT_EQ(got, replaced);
    }
}

// A message is "openssl", the first argument, a colon and standard error as it came, so an empty
// argument list gives "openssl : oops". A time-out names the limit instead and drops what was
// printed: 300 ms reads "0.3 seconds", 1000 ms "1 second". In input_is_empty, `cat` would wait
// until the time-out if its input stayed open.
INSTANTIATE_TEST_SUITE_P(
    LocalTLS, ToolFailure,
    ::testing::Values(
        ToolFailureCase{"real_req_with_bad_option", "", {"req", "-no-such-option"}, 1, "openssl req: …"},
        ToolFailureCase{"stderr_untrimmed", "echo ' unable to load key ' >&2; exit 3\n", {"x509", "-in", "a"}, 3,
                        "openssl x509:  unable to load key \n"},
        ToolFailureCase{"no_arguments", "echo oops >&2; exit 5\n", {}, 5, "openssl : oops\n"},
        ToolFailureCase{"undecodable_stderr_counts_as_empty", "printf '\\377\\376' >&2; exit 1\n", {"pkcs12"}, 1,
                        "openssl pkcs12: "},
        ToolFailureCase{"runs_in_the_folder", "pwd >&2; exit 2\n", {"req"}, 2, "openssl req: DIR\n"},
        ToolFailureCase{"arguments_unchanged", "printf '%s|' \"$@\" >&2; exit 4\n", {"req", "a b", "$HOME", "*"}, 4,
                        "openssl req: req|a b|$HOME|*|"},
        ToolFailureCase{"input_is_empty", "cat >&2; echo end >&2; exit 6\n", {"rand"}, 6, "openssl rand: end\n"},
        ToolFailureCase{"output_is_discarded", "echo out; echo err >&2; exit 7\n", {"req"}, 7, "openssl req: err\n"},
        ToolFailureCase{"killed_by_a_signal_has_no_status", "echo dying >&2; kill -9 $$\n", {"req"}, -1,
                        "openssl req: dying\n"},
        ToolFailureCase{"stopped_at_the_time_out", "echo working >&2; exec sleep 30\n", {"req", "-new"}, ETIMEDOUT,
                        "openssl req did not finish within 0.3 seconds", milliseconds(300)},
        ToolFailureCase{"time_out_in_whole_seconds", "exec sleep 30\n", {"x509"}, ETIMEDOUT,
                        "openssl x509 did not finish within 1 second", milliseconds(1000)},
        ToolFailureCase{"time_out_without_arguments", "exec sleep 30\n", {}, ETIMEDOUT,
                        "openssl  did not finish within 0.25 seconds", milliseconds(250)}),
    [](const auto& info) { return std::string(info.param.name); });

// A bundle that does not load is re-made first; only when that fails too is HTTPS off.
TEST(LocalTLS, FailuresDisableHTTPSSayingWhy) {
    struct Case {
        const char* name;
        std::function<void(Bench&)> prepare;
        std::string password;
        std::vector<std::string> lines;  // after the warning sign; the last one may end early
    };
    // Replaces the logging wrapper, so later runs fail at once and are not logged.
    auto toolFails = [](Bench& b) { writeScript(b.tool, "echo 'req: Error making certificate request' >&2; exit 1\n"); };
    // "req:" appears twice because the first comes from the argument and the second from the
    // script's own text. The line end is kept from standard error.
    const std::string failed = "HTTPS disabled: openssl req: req: Error making certificate request\n";
    const Case cases[] = {
        {"tool_fails", [&](Bench& b) { fs::remove(b.dir / "server.p12"); toolFails(b); }, LocalTLS::kDefaultPassword, {failed}},
        {"tool_missing", [](Bench& b) { fs::remove(b.dir / "server.p12"); fs::remove(b.tool); }, LocalTLS::kDefaultPassword,
         {"HTTPS disabled: cannot run TOOL: No such file or directory"}},
        {"damaged_bundle_then_tool_fails", [&](Bench& b) { std::ofstream(b.dir / "server.p12") << "not a bundle"; toolFails(b); },
         LocalTLS::kDefaultPassword,
         {"The HTTPS certificate could not be loaded (Could not load server identity (-26275)); making a new one.", failed}},
        {"wrong_password_then_tool_fails", toolFails, "not-the-password",
         {"The HTTPS certificate could not be loaded (Could not load server identity (-25293)); making a new one.", failed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        // A good first start leaves a CA and a bundle in place. That is why tool_fails has to
        // remove server.p12: an intact bundle for the same address loads without any tool run, and
        // the failing tool would go unnoticed.
        ASSERT_TRUE(bench.tls().identity("192.0.2.7"));
        bench.runs();
        c.prepare(bench);
        LocalTLS tls = bench.make(c.password);
        EXPECT_FALSE(tls.identity("192.0.2.7"));
        // Must stop the test on a mismatch, because the loop below indexes both lists by the same
        // i.
        ASSERT_EQ(bench.lines.size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            std::string line = c.lines[i];
            if (auto at = line.find("TOOL"); at != std::string::npos) line.replace(at, 4, bench.tool.string());
            EXPECT_TRUE(bench.lines[i].starts_with(kWarning + line)) << bench.lines[i];
        }
    }
}

TEST(LocalTLS, AHangingToolDisablesHTTPSInTime) {
    struct Case {
        const char* name;
        bool ignoresSIGTERM;
        // An upper bound with room to spare: the time-out itself is 300 ms in both cases.
        milliseconds longest;  // the time-out, plus the SIGKILL grace for a tool that ignores SIGTERM
    };
    for (const auto& c : {Case{"ends_at_SIGTERM", false, milliseconds(2000)}, Case{"needs_SIGKILL", true, milliseconds(4500)}}) {
        SCOPED_TRACE(c.name);
        Bench bench;
        if (c.ignoresSIGTERM)
            writeHangingTool(bench.tool.parent_path(), bench.tool.filename(), "Enter PEM pass phrase:");
        else
            writeScript(bench.tool, "exec sleep 30\n");
        LocalTLS tls = bench.make(LocalTLS::kDefaultPassword, milliseconds(300));
        auto start = Clock::now();
        EXPECT_FALSE(tls.identity("192.0.2.7"));
        auto took = Clock::now() - start;
        // The lower bound shows that the tool was really waited for; a script that failed at once
        // would end sooner.
        EXPECT_GE(took, milliseconds(300));
        EXPECT_LT(took, c.longest);
        // The first run is stopped, and no other is tried.
        EXPECT_EQ(bench.lines, std::vector<std::string>{kWarning + "HTTPS disabled: openssl req did not finish within 0.3 seconds"});
        // The folder starts empty, so the run that hangs is the CA's request, and ca.pem would
        // come from the run after it.
        EXPECT_FALSE(fs::exists(bench.dir / "ca.pem"));
    }
}

TEST(LocalTLS, UnreadableBundleNamesTheFileAndTheReason) {
    Bench bench;
    // A folder under a bundle's name can be found but not read as a file, which gives a second
    // reason besides a missing one. The call also creates bench.dir, so for missing.p12 it is the
    // file that is absent, not its folder.
    fs::create_directories(bench.dir / "folder.p12");
    struct Case {
        std::string p12;
        std::string what;
    };
    for (const auto& c : {Case{"missing.p12", "cannot read missing.p12: No such file or directory"},
                          Case{"folder.p12", "cannot read folder.p12: Is a directory"}}) {
        // The password plays no part, as both cases fail before there is any content to decrypt.
        // The message gives the name as passed in, not the full path.
        auto loaded = bench.tls().loadIdentity(c.p12, "x");
        ASSERT_FALSE(loaded) << c.p12 << ": no error";
        EXPECT_EQ(loaded.error().message, c.what);
    }
}

}  // namespace
}  // namespace pallimor::test
