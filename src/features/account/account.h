#pragma once
// The link between this computer and an account at the account service: who is signed
// in, the computer's host name there, and whether the publicly trusted certificate for
// it is ready (the "secure link"). Signing in goes through the browser; a background
// pass, every 120 seconds while signed in, registers the computer once, reports its LAN
// address when it changes and orders a certificate when none has 30 days left.
//
// Thread rules: signIn, handle and signOut are called on the main thread and return at
// once; the network work runs on the account's queues on the worker pool: "account" for
// the pass and its timer, "account-calls" for sign-in and sign-out, so neither waits for
// the other. Every change of the state is
// told to onChange on the main thread, one call per change, in order.

#include "core/main_thread.h"
#include "core/settings.h"
#include "features/offers/account_control.h"
#include "features/account/account_certificates.h"
#include "features/account/service_client.h"
#include "features/account/session_file.h"

#include "core/serial_queue.h"
#include "core/worker_pool.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pallimor {

// The messages the panel shows.
namespace account_text {
inline constexpr const char* kNotSignedIn = "Not signed in";
inline constexpr const char* kSignedIn = "Signed in";
inline constexpr const char* kReady = "Secure link ready";
inline constexpr const char* kFinishInBrowser = "Finish signing in in your browser…";
inline constexpr const char* kForeignLink = "That sign-in link isn't from this Mac. Try Sign in again.";
inline constexpr const char* kSignInFailed = "Sign-in failed: ";
inline constexpr const char* kSessionExpired = "Signed out (session expired). Sign in again.";
inline constexpr const char* kUnreachable = "Couldn't reach Quorvel: ";
inline constexpr const char* kOrdering = "Getting a certificate for this Mac (takes 1–3 minutes)…";
inline constexpr const char* kTooLong = "Certificate is taking too long; will retry";
inline constexpr const char* kCertificateFailed = "Certificate failed: ";
}  // namespace account_text

// The settings keys the account keeps.
namespace account_keys {
inline constexpr const char* kEmail = "accountEmail";
inline constexpr const char* kHostname = "macHostname";
inline constexpr const char* kMacId = "macId";
}  // namespace account_keys

struct AccountTiming {
    std::chrono::milliseconds syncEvery{120'000};
    std::chrono::milliseconds pollEvery{5'000};
    int mostPolls = 72;
    std::chrono::seconds renewBefore{2'592'000};  // 30 days
};

struct AccountDependencies {
    Settings& settings;
    SessionFile& session;
    const ServiceClient& service;
    const AccountCertificates& certificates;
    MainThread& mainThread;
    WorkerPool& workers;
    std::function<std::string()> lanAddress;    // "localhost" when there is none
    std::function<std::string()> computerName;  // empty when unknown ("Mac" is sent then)
    std::function<void(const std::string& url)> openBrowser;
    AccountTiming timing{};
    std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now;
};

class Account final : public AccountControl {
public:
    // Reads the session and the stored account, host name and certificate; does not notify.
    explicit Account(AccountDependencies dependencies);
    ~Account() override;
    Account(const Account&) = delete;

    // Starts the 120-second timer and a first pass (when signed in).
    void start();
    // Stops the timer and waits for work in flight; a pass waiting between polls ends at once.
    void stop();

    AccountState state() const override;
    void setOnChange(std::function<void()> listener) override;
    // Told, from the account's thread, when an account certificate becomes usable.
    void setOnCertificate(std::function<void(const TLSIdentity&)> receiver);

    void signIn() override;
    void handle(const std::string& url) override;
    void signOut() override;
    void sync() override;
    bool syncing() const;

private:
    struct Listeners;
    template <typename Change>
    void change(Change&& edit);  // one assignment to the state, one notification
    void exchange(const std::string& code, const std::string& verifier);
    void pass();
    // The pass's three steps; the first failure ends the pass.
    Result<std::string> ensureRegistered();
    Result<void> reportAddress();
    Result<void> ensureCertificate(const std::string& host);
    // Hands a usable identity over (when there is one) and marks the link ready.
    void certificateReady(const std::optional<TLSIdentity>& identity);
    bool waitBetweenPolls();  // false when stopping
    void tick();

    AccountDependencies deps_;
    std::shared_ptr<Listeners> listeners_;

    mutable std::mutex mutex_;
    AccountState state_;
    std::optional<std::pair<std::string, std::string>> pending_;  // (verifier, state)
    std::optional<std::string> lastReportedIP_;
    bool syncing_ = false;
    std::condition_variable_any wake_;  // only the stop of the "account" queue ends the wait

    SerialQueue passes_;
    SerialQueue calls_;
    boost::asio::steady_timer timer_{passes_.executor()};
};

}  // namespace pallimor
