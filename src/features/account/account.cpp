/*
 * Keeps the computer signed in, registered and supplied with a certificate. signIn() opens the
 * browser, handle() takes the link that comes back, and exchange() trades its code for a session
 * token and calls sync(). sync() queues pass(), which registers the computer first because the
 * address report and the certificate order need the stored id. After construction the state is
 * written only through change(), which edits it under mutex_ and posts a notification to the main
 * thread.
 */
#include "features/account/account.h"

#include "features/account/sign_in_link.h"


#include <cctype>
#include <cstdio>

namespace pallimor {

using namespace account_text;
using namespace account_keys;

// Shared with each queued notification, which captures this and not the Account, so one that runs
// after the Account is gone still finds a valid mutex.
struct Account::Listeners {
    std::mutex mutex;
    std::function<void()> onChange;
    std::function<void(const TLSIdentity&)> onCertificate;
};

namespace {

// A path segment from a value the service gave (the computer's id): anything but the
// unreserved characters is escaped, so the value cannot reach another path.
std::string segment(const std::string& value) {
    std::string out;
    // The byte must be unsigned: std::isalnum is undefined for negative values other than EOF,
    // which a plain char can hold for non-ASCII text. For example, "a/b" becomes "a%2Fb".
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Seconds are padded to two digits and minutes are not: 65 gives "1:05".
std::string progressText(long long elapsedSeconds) {
    char seconds[8];
    std::snprintf(seconds, sizeof seconds, "%02lld", elapsedSeconds % 60);
    return "Getting a certificate for this Mac… " + std::to_string(elapsedSeconds / 60) + ":" + seconds +
           " (usually 1–3 min)";
}

}  // namespace

Account::Account(AccountDependencies dependencies)
    : deps_(std::move(dependencies)),
      listeners_(std::make_shared<Listeners>()),
      passes_("account", deps_.workers),
      calls_("account-calls", deps_.workers) {
    state_.message = kNotSignedIn;
    if (deps_.session.read()) {
        state_.email = deps_.settings.find(kEmail);
        state_.hostname = deps_.settings.find(kHostname);
        state_.secureReady = deps_.certificates.identity(state_.hostname).has_value();
        state_.message = state_.secureReady ? kReady : kSignedIn;
    }
}

Account::~Account() { stop(); }

void Account::start() {
    // Posted rather than called, so that the timer is only armed on the queue whose executor it
    // uses.
    passes_.post([this] { tick(); });
    sync();
}

void Account::tick() {
    timer_.expires_after(deps_.timing.syncEvery);
    timer_.async_wait([this](const boost::system::error_code& error) {
        if (error) return;
        // Runs while signed out too, where sync() returns at once; the timer therefore needs no
        // restart after a later sign-in.
        sync();
        tick();
    });
}

void Account::stop() {
    // Sign-in and sign-out calls already asked for are made (the client's cancel ends
    // them early when the service stops); a pass waiting between polls ends at once.
    calls_.runAndWait([] {});
    // This queue ends before passes_ because exchange() finishes with sync(), which posts to
    // passes_.
    calls_.stop();
    passes_.stop();
    // Notifications still queued for the main thread find nobody to tell.
    std::lock_guard lock(listeners_->mutex);
    listeners_->onChange = nullptr;
    listeners_->onCertificate = nullptr;
}

AccountState Account::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool Account::syncing() const {
    std::lock_guard lock(mutex_);
    return syncing_;
}

void Account::setOnChange(std::function<void()> listener) {
    std::lock_guard lock(listeners_->mutex);
    listeners_->onChange = std::move(listener);
}

void Account::setOnCertificate(std::function<void(const TLSIdentity&)> receiver) {
    std::lock_guard lock(listeners_->mutex);
    listeners_->onCertificate = std::move(receiver);
}

// The edit runs with mutex_ held, so it must not call state() or anything else that locks it. The
// listener is copied and called with no lock held, so it can read the state or replace itself.
template <typename Change>
void Account::change(Change&& edit) {
    {
        std::lock_guard lock(mutex_);
        edit(state_);
    }
    // The listener reads the state itself; each change is one call, none merged.
    deps_.mainThread.post([listeners = listeners_] {
        std::function<void()> listener;
        {
            std::lock_guard lock(listeners->mutex);
            listener = listeners->onChange;
        }
        if (listener) listener();
    });
}

void Account::signIn() {
    SignInProof proof = newSignInProof();
    {
        std::lock_guard lock(mutex_);
        // A new attempt replaces the one before, so only the latest link is accepted. The verifier
        // stays in memory until exchange() sends it; the browser gets just the challenge and the
        // state.
        pending_ = std::pair(proof.verifier, proof.state);
    }
    const std::string url = deps_.service.url("auth/start") + "?challenge=" + proof.challenge + "&state=" + proof.state;
    change([](AccountState& s) { s.message = kFinishInBrowser; });
    deps_.openBrowser(url);
}

void Account::handle(const std::string& url) {
    auto link = readCallbackLink(url);
    if (link && link->host == "signin") return signIn();
    if (link && link->host == "auth" && link->code && link->state) {
        std::unique_lock lock(mutex_);
        // A match uses the attempt up, so the same link opened twice is refused the second time. A
        // mismatch leaves it pending, and a stray link does not spoil the real one. The lock ends
        // with this block, before change() below takes it again.
        if (pending_ && pending_->second == *link->state) {
            std::string verifier = pending_->first;
            pending_.reset();
            lock.unlock();
            calls_.post([this, code = *link->code, verifier] { exchange(code, verifier); });
            return;
        }
    }
    change([](AccountState& s) { s.message = kForeignLink; });
}

void Account::exchange(const std::string& code, const std::string& verifier) {
    auto token = deps_.service.api<TokenResponse>("POST", "auth/token", JSONFields{{"code", code}, {"verifier", verifier}}, false);
    if (!token) {
        change([&](AccountState& s) { s.message = kSignInFailed + token.error().message; });
        return;
    }
    deps_.session.save(token->token);
    // Another account gets a registration of its own; the same one keeps its computer.
    if (deps_.settings.find(kEmail) != token->email) {
        (void)deps_.settings.remove(kMacId);
        (void)deps_.settings.remove(kHostname);
    }
    (void)deps_.settings.setString(kEmail, token->email);
    // The host name returns with the next pass, from the settings or a new registration. Clearing
    // secureReady makes that pass hand the certificate over again even if it is still valid.
    change([&](AccountState& s) { s = {token->email, std::nullopt, false, kSignedIn}; });
    {
        std::lock_guard lock(mutex_);
        // Without this, an unchanged address would be skipped and a new registration would never
        // receive it.
        lastReportedIP_.reset();
    }
    sync();
}

void Account::signOut() {
    // Read before the removal because the logout call needs it. The stored id and host name stay,
    // so signing in again with the same e-mail reuses the registration.
    auto token = deps_.session.read();
    deps_.session.remove();
    change([](AccountState& s) { s = {std::nullopt, std::nullopt, false, kNotSignedIn}; });
    if (!token) return;
    // The answer does not matter: the computer is signed out either way.
    calls_.post([this, token = *token] { (void)deps_.service.apiRaw("POST", "auth/logout", std::nullopt, token); });
}

void Account::sync() {
    if (!deps_.session.read()) return;
    {
        std::lock_guard lock(mutex_);
        if (syncing_) return;
        // Set here and not in pass(), so a request made while a pass is queued or running is
        // dropped instead of adding a second one.
        syncing_ = true;
    }
    passes_.post([this] { pass(); });
}

void Account::pass() {
    // The steps sit in a lambda so that each early return still reaches the code below, which
    // clears syncing_; if it stayed set, no further pass could start.
    Result<void> outcome = [this]() -> Result<void> {
        auto host = ensureRegistered();
        if (!host) return host.error();
        if (auto reported = reportAddress(); !reported) return reported;
        return ensureCertificate(*host);
    }();
    if (!outcome) {
        if (isUnauthorized(outcome.error())) {
            // With the session gone, sync() does nothing until the next sign-in. Other failures
            // keep it, and the next timer tick tries again.
            deps_.session.remove();
            change([](AccountState& s) { s = {std::nullopt, std::nullopt, false, kSessionExpired}; });
        } else {
            change([&](AccountState& s) { s.message = kUnreachable + outcome.error().message; });
        }
    }
    std::lock_guard lock(mutex_);
    syncing_ = false;
}

Result<std::string> Account::ensureRegistered() {
    auto host = deps_.settings.find(kHostname);
    if (host && deps_.settings.find(kMacId)) {
        // Compared first so that a routine pass does not notify the listener about an unchanged
        // name.
        if (state().hostname != host) change([&](AccountState& s) { s.hostname = host; });
        return *host;
    }
    std::string name = deps_.computerName ? deps_.computerName() : std::string();
    auto mac = deps_.service.api<MacResponse>("POST", "v1/macs", JSONFields{{"name", name.empty() ? "Mac" : name}}, true);
    if (!mac) return mac.error();
    (void)deps_.settings.setString(kMacId, mac->id);
    (void)deps_.settings.setString(kHostname, mac->hostname);
    change([&](AccountState& s) { s.hostname = mac->hostname; });
    return mac->hostname;
}

Result<void> Account::reportAddress() {
    const std::string ip = deps_.lanAddress();
    {
        std::lock_guard lock(mutex_);
        // Having no LAN address counts as success, so the pass goes on to the certificate.
        if (ip == "localhost" || lastReportedIP_ == ip) return {};
    }
    auto id = deps_.settings.find(kMacId);
    if (!id) return Error{"this computer is not registered"};
    auto reported = deps_.service.api<IPResponse>("PUT", "v1/macs/" + segment(*id) + "/ip", JSONFields{{"ip", ip}}, true);
    if (!reported) return reported.error();
    std::lock_guard lock(mutex_);
    // Recorded only after the service accepted it, so a failed report is repeated by the next
    // pass. It is kept in memory alone, so a restart reports once more.
    lastReportedIP_ = ip;
    return {};
}

void Account::certificateReady(const std::optional<TLSIdentity>& identity) {
    if (identity) {
        std::function<void(const TLSIdentity&)> receiver;
        {
            std::lock_guard lock(listeners_->mutex);
            receiver = listeners_->onCertificate;
        }
        // Called on the pass's thread without the lock, and before secureReady is set, so whoever
        // sees the flag turn true finds the identity already delivered.
        if (receiver) receiver(*identity);
    }
    change([](AccountState& s) { s.secureReady = true; });
    change([](AccountState& s) { s.message = kReady; });
}

Result<void> Account::ensureCertificate(const std::string& host) {
    auto installed = deps_.certificates.current();
    // The comparison is strict: with 30 days as the margin, a certificate with 31 days left is
    // kept and one with exactly 30 is replaced. A changed host name also leads to a new order.
    if (installed && installed->hostname == host && installed->expires - deps_.clock() > deps_.timing.renewBefore) {
        // A certificate already in use is not handed over again.
        certificateReady(state().secureReady ? std::nullopt : deps_.certificates.identity(host));
        return {};
    }
    change([](AccountState& s) { s.message = kOrdering; });
    auto id = deps_.settings.find(kMacId);
    if (!id) return Error{"this computer is not registered"};
    const std::string path = "v1/macs/" + segment(*id) + "/certificate";
    auto csr = deps_.certificates.makeCSR(host);
    if (!csr) return csr.error();
    auto order = deps_.service.api<CertOrder>("POST", path, JSONFields{{"csr", *csr}}, true);
    if (!order) return order.error();
    const auto started = deps_.clock();
    // An order answered at once with "issued" skips the loop. With the default timing, 72 polls 5
    // seconds apart give up after about 6 minutes plus the time of the requests.
    for (int poll = 0; poll < deps_.timing.mostPolls && order->status == "pending"; ++poll) {
        if (!waitBetweenPolls()) return Error{"stopped"};
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(deps_.clock() - started).count();
        change([&](AccountState& s) { s.message = progressText(elapsed); });
        order = deps_.service.api<CertOrder>("GET", path, std::nullopt, true);
        if (!order) return order.error();
    }
    if (order->status == "issued" && order->certificate) {
        auto identity = deps_.certificates.install(*order->certificate, host);
        // A certificate the store refused is the order's failure, told like the service's own.
        if (!identity && identity.error().code.category() == unfitCertificateCategory())
            return Error{kCertificateFailed + identity.error().message, make_error_code(APIError::server)};
        if (!identity) return identity.error();
        certificateReady(*identity);
        return {};
    }
    // Any status other than "failed" ends up as kTooLong, such as an order still pending after the
    // last poll.
    const std::string why = order->status == "failed" ? kCertificateFailed + order->error.value_or("unknown") : kTooLong;
    return Error{why, make_error_code(APIError::server)};
}

bool Account::waitBetweenPolls() {
    std::unique_lock lock(mutex_);
    // The predicate is always false, so spurious wake-ups go back to waiting and only the time-out
    // or a stop ends it. mutex_ is released meanwhile, so state() does not block for the whole
    // interval.
    wake_.wait_for(lock, passes_.stopToken(), deps_.timing.pollEvery, [] { return false; });
    return !passes_.stopToken().stop_requested();
}

}  // namespace pallimor
