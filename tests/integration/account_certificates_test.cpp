// The account certificate's files with the real openssl tool: requests made and reused,
// a chain signed by a test authority installed, and what is judged installed afterwards.

#include "running_program.h"

#include "core/files.h"
#include "features/account/account_certificates.h"
#include "tls/openssl_tool.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

namespace pallimor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempFolder;

class CertificateStore : public ::testing::Test {
protected:
    CertificateStore() {
        fs::create_directories(authority);
        // A small authority of the test's own, standing in for the account service's.
        EXPECT_TRUE(runOpenSSL("/usr/bin/openssl", authority,
                               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                "-keyout", "ca.key", "-out", "ca.pem", "-days", "3650", "-subj", "/CN=Test issuer"}));
    }

    // The service's part: signs the current request for `days` and gives the chain, leaf
    // first. `names`: the leaf's extensions in place of the request's.
    std::string sign(int days, const std::optional<std::string>& names = std::nullopt) {
        fs::copy_file(folder.path() / "zevo.csr", authority / "req.csr", fs::copy_options::overwrite_existing);
        std::vector<std::string> extensions{"-copy_extensions", "copy"};
        if (names) {
            EXPECT_FALSE(writeFileAtomically(authority / "names.ext", *names + "\n"));
            extensions = {"-extfile", "names.ext"};
        }
        std::vector<std::string> arguments{"x509", "-req", "-in", "req.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                                           "-CAcreateserial", "-days", std::to_string(days), "-out", "leaf.pem"};
        arguments.insert(arguments.end(), extensions.begin(), extensions.end());
        EXPECT_TRUE(runOpenSSL("/usr/bin/openssl", authority, arguments));
        return readFile(authority / "leaf.pem").value_or("") + readFile(authority / "ca.pem").value_or("");
    }

    std::string text(const char* name) { return readFile(folder.path() / name).value_or("<none>"); }

    TempFolder folder;
    fs::path authority = folder.path() / "authority";
    // The store's clock runs with the real one (the authority signs at the real time), this
    // far ahead of it.
    std::chrono::system_clock::duration ahead{};
    std::chrono::system_clock::time_point now() const { return std::chrono::system_clock::now() + ahead; }
    LocalTLS tls{folder.path(), "unused", "/usr/bin/openssl", [](const std::string&) {}};
    AccountCertificates store{tls, AccountCertificates::kDefaultPassword, [this] { return now(); }};
};

TEST_F(CertificateStore, ARequestIsReusedForFifteenMinutesForTheSameHostOnly) {
    auto first = store.makeCSR("mac-1.example.net");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(first->starts_with("-----BEGIN CERTIFICATE REQUEST-----"));
    EXPECT_EQ(fs::status(folder.path() / "zevo-next.key").permissions() & fs::perms::all, fs::perms(0600));
    const std::string key = text("zevo-next.key");

    ahead += 14min;
    EXPECT_EQ(store.makeCSR("mac-1.example.net").value(), *first);
    EXPECT_EQ(text("zevo-next.key"), key);  // no tool ran

    ahead += 2min;  // past the 15 minutes: a new key
    auto later = store.makeCSR("mac-1.example.net");
    ASSERT_TRUE(later);
    EXPECT_NE(*later, *first);
    EXPECT_NE(text("zevo-next.key"), key);

    ahead = {};
    auto other = store.makeCSR("mac-2.example.net");
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *later);
    EXPECT_NE(text("zevo-csr.cnf").find("CN=mac-2.example.net\n[ext]\nsubjectAltName=DNS:mac-2.example.net\n"), std::string::npos);

    // An order for a third host whose tool fails half-way leaves nothing that passes for
    // its request: the next try makes one instead of handing back the second host's.
    LocalTLS failing{folder.path(), "unused", "/bin/false", [](const std::string&) {}};
    EXPECT_FALSE(AccountCertificates(failing, AccountCertificates::kDefaultPassword, [this] { return now(); }).makeCSR("mac-3.example.net"));
    auto third = store.makeCSR("mac-3.example.net");
    ASSERT_TRUE(third);
    EXPECT_NE(*third, *other);
}

TEST_F(CertificateStore, ANameThatIsNotAHostNameNeverReachesTheConfiguration) {
    for (const std::string name : {"", "a\n[ext]\nbasicConstraints=CA:TRUE", "a b", "-oops", "x/../y"}) {
        EXPECT_FALSE(store.makeCSR(name)) << name;
    }
    EXPECT_FALSE(fs::exists(folder.path() / "zevo-csr.cnf"));
}

TEST_F(CertificateStore, AnInstalledChainServesItsHostUntilItRunsOut) {
    ASSERT_TRUE(store.makeCSR("mac-1.example.net"));
    auto installed = store.install(sign(90), "mac-1.example.net");
    ASSERT_TRUE(installed) << installed.error().message;

    for (const char* gone : {"zevo-next.key", "zevo-next.pem", "zevo-next.p12"}) EXPECT_FALSE(fs::exists(folder.path() / gone));
    for (const char* kept : {"zevo.key", "zevo.pem", "zevo.p12"})
        EXPECT_EQ(fs::status(folder.path() / kept).permissions() & fs::perms::all, fs::perms(0600)) << kept;
    EXPECT_EQ(text("zevo.host"), "mac-1.example.net");

    // The expiry is the leaf's (the first certificate), not the authority's ten years.
    auto current = store.current();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->hostname, "mac-1.example.net");
    auto days = std::chrono::duration_cast<std::chrono::hours>(current->expires - std::chrono::system_clock::now()).count() / 24;
    EXPECT_TRUE(days == 89 || days == 90) << days;

    EXPECT_TRUE(store.identity("mac-1.example.net"));
    EXPECT_FALSE(store.identity("mac-2.example.net"));
    EXPECT_FALSE(store.identity(std::nullopt));
    ahead = std::chrono::days(91);
    EXPECT_FALSE(store.identity("mac-1.example.net"));

    // A host file ending in a line end still names the host.
    ahead = {};
    ASSERT_FALSE(writeFileAtomically(folder.path() / "zevo.host", "mac-1.example.net\n"));
    EXPECT_EQ(store.current()->hostname, "mac-1.example.net");
    EXPECT_TRUE(store.identity("mac-1.example.net"));
}

TEST_F(CertificateStore, AChainForAnotherKeyLeavesTheInstalledFilesAlone) {
    ASSERT_TRUE(store.makeCSR("mac-1.example.net"));
    const std::string chain = sign(90);
    ASSERT_TRUE(store.install(chain, "mac-1.example.net"));
    const std::string pem = text("zevo.pem"), p12 = text("zevo.p12");

    ASSERT_TRUE(store.makeCSR("mac-2.example.net"));  // a new key, which the old chain does not match
    EXPECT_FALSE(store.install(chain, "mac-2.example.net"));
    EXPECT_EQ(text("zevo.pem"), pem);
    EXPECT_EQ(text("zevo.p12"), p12);
    EXPECT_EQ(text("zevo.host"), "mac-1.example.net");
    EXPECT_TRUE(store.identity("mac-1.example.net"));

    EXPECT_FALSE(store.install("not a certificate", "mac-2.example.net"));
    EXPECT_EQ(text("zevo.host"), "mac-1.example.net");
}

// A chain that loads with the key but is not one to serve for the host (the service signed
// for another name, or the store's clock is outside its validity) must not replace a
// working certificate: fresh on paper, it would not be renewed for months.
TEST_F(CertificateStore, AnIssuedCertificateNotForTheHostOrNotValidNowIsRefused) {
    ASSERT_TRUE(store.makeCSR("mac-1.example.net"));
    ASSERT_TRUE(store.install(sign(90), "mac-1.example.net"));
    const std::string pem = text("zevo.pem"), p12 = text("zevo.p12");

    struct Case {
        const char* name;
        std::optional<std::string> names;  // the leaf's extensions; none: the request's
        std::chrono::system_clock::duration clockAhead;
        UnfitCertificate fault;
        std::string message;
    };
    const Case cases[] = {
        {"another host", "subjectAltName=DNS:other.example.net", {}, UnfitCertificate::otherHost,
         "the issued certificate is not for mac-1.example.net"},
        // Browsers look only at the subjectAltName; the request's common name alone is no name.
        {"the host only as common name", "basicConstraints=CA:FALSE", {}, UnfitCertificate::otherHost,
         "the issued certificate is not for mac-1.example.net"},
        {"expired", std::nullopt, std::chrono::days(91), UnfitCertificate::expired, "the issued certificate has expired"},
        {"not valid yet", std::nullopt, -std::chrono::days(1), UnfitCertificate::notYetValid,
         "the issued certificate is not valid yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store.makeCSR("mac-1.example.net"));
        const std::string chain = sign(90, c.names);
        ahead = c.clockAhead;
        auto refused = store.install(chain, "mac-1.example.net");
        ahead = {};
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, make_error_code(c.fault));
        EXPECT_EQ(refused.error().message, c.message);
        EXPECT_EQ(text("zevo.pem"), pem);
        EXPECT_EQ(text("zevo.p12"), p12);
        EXPECT_EQ(text("zevo.host"), "mac-1.example.net");
        EXPECT_TRUE(store.identity("mac-1.example.net"));
    }

    // A wildcard for the host's parent domain names it, as it does for a browser.
    ASSERT_TRUE(store.makeCSR("mac-1.example.net"));
    auto wildcard = store.install(sign(90, "subjectAltName=DNS:*.example.net"), "mac-1.example.net");
    EXPECT_TRUE(wildcard) << wildcard.error().message;
}

TEST_F(CertificateStore, NothingInstalledOrUnreadableGivesNothing) {
    EXPECT_FALSE(store.current());
    EXPECT_FALSE(store.expiry());
    ASSERT_FALSE(writeFileAtomically(folder.path() / "zevo.host", "mac-1.example.net"));
    EXPECT_FALSE(store.current());
    ASSERT_FALSE(writeFileAtomically(folder.path() / "zevo.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n"));
    EXPECT_FALSE(store.expiry());
    EXPECT_FALSE(store.identity("mac-1.example.net"));
}

}  // namespace
}  // namespace pallimor
