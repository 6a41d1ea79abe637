#include "features/account/service_client.h"

#include "core/files.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace pallimor {

namespace {

class APIErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "pallimor.account"; }
    std::string message(int value) const override {
        switch (APIError(value)) {
        case APIError::unauthorized: return "Sign in required";
        case APIError::server: return "the service reported an error";
        case APIError::decoding: return "the service's answer could not be read";
        case APIError::transport: return "the service could not be reached";
        }
        return "account service error";
    }
};

// The most an answer may hold. Every record is a few hundred bytes and a certificate chain
// a few kilobytes; without a bound a faulty or hostile service could fill the memory.
constexpr size_t kMaxAnswerBytes = size_t(1) << 20;

struct Answer {
    std::string bytes;
    bool tooLarge = false;
};

size_t collect(char* data, size_t size, size_t count, void* into) {
    auto* answer = static_cast<Answer*>(into);
    const size_t n = size * count;
    if (n > kMaxAnswerBytes - answer->bytes.size()) {
        answer->tooLarge = true;
        return 0;  // ends the transfer
    }
    answer->bytes.append(data, n);
    return n;
}

// Adds the extra authority's certificates to this connection's trust store, beside the
// system's, so a self-hosted service (or a test) can be trusted without trusting it for
// anything else. The file is read as every file named in settings is, only when it is a
// regular file and without blocking: a FIFO in its place must not hold the call.
CURLcode addAuthority(CURL*, void* sslContext, void* file) {
    auto* path = static_cast<const std::filesystem::path*>(file);
    const std::optional<std::string> pem = readFile(*path);
    if (!pem) return CURLE_SSL_CACERT_BADFILE;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem->data(), int(pem->size())), BIO_free);
    if (!bio) return CURLE_SSL_CACERT_BADFILE;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    int added = 0;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        added += X509_STORE_add_cert(store, certificate) == 1;
        X509_free(certificate);
    }
    return added ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

bool isHttpsBase(const std::string& base) {
    constexpr std::string_view scheme = "https://";
    if (!base.starts_with(scheme) || base.size() == scheme.size()) return false;
    for (char c : base)
        if (static_cast<unsigned char>(c) <= ' ' || c == '?' || c == '#') return false;
    return base[scheme.size()] != '/';
}

}  // namespace

const std::error_category& apiErrorCategory() {
    static const APIErrorCategory category;
    return category;
}

ServiceClient::ServiceClient(ServiceClientConfig config, SessionFile& session, const ConsoleLine& say)
    : base_(config.base), extraAuthority_(std::move(config.extraAuthority)), timeout_(config.timeout), session_(session) {
    if (base_.empty()) {
        base_ = kDefaultBase;
    } else if (!isHttpsBase(base_)) {
        say("Account: ignoring the apiBase setting \"" + base_ + "\": not an https URL. Using " + kDefaultBase + ".");
        base_ = kDefaultBase;
    }
    while (base_.ends_with('/')) base_.pop_back();
    curl_global_init(CURL_GLOBAL_DEFAULT);  // counted by the library; safe to repeat
}

std::string ServiceClient::url(const std::string& path) const { return base_ + "/" + path; }

Result<RawAnswer> ServiceClient::apiRaw(const std::string& method, const std::string& path,
                                        const std::optional<JSONFields>& body, const std::optional<std::string>& token) const {
    if (cancelled_) return Error{"cancelled", make_error_code(APIError::transport)};
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return Error{"cannot start an HTTP request", make_error_code(APIError::transport)};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    auto header = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };

    const std::string target = url(path);
    std::string payload;
    Answer answer;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, target.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_TIMEOUT, long(timeout_.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    if (body) {
        // Values from outside (a callback's code, the computer's name) need not be UTF-8;
        // such bytes go as U+FFFD rather than failing the call.
        payload = nlohmann::json(*body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(payload.size()));
        header("Content-Type: application/json");
    } else if (method != "GET") {
        // An empty body, framed, and without the form type curl would otherwise announce.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
        header("Content-Type:");
    }
    if (token) header("Authorization: Bearer " + *token);
    header("Accept: application/json");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (!extraAuthority_.empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, addAuthority);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &extraAuthority_);
    }
    // Looked at about once a second whatever the transfer is doing, the handshake included.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, +[](void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
    });
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&cancelled_));
    char why[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, why);

    CURLcode done = curl_easy_perform(c);
    if (answer.tooLarge)
        return Error{"The service's answer is larger than 1 MiB", make_error_code(APIError::transport)};
    if (done != CURLE_OK)
        return Error{*why ? std::string(why) : curl_easy_strerror(done), make_error_code(APIError::transport)};
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return RawAnswer{std::move(answer.bytes), int(status)};
}

Result<RawAnswer> ServiceClient::checked(const std::string& method, const std::string& path,
                                         const std::optional<JSONFields>& body, bool auth) const {
    auto answer = apiRaw(method, path, body, auth ? session_.read() : std::nullopt);
    if (!answer) return answer.error();
    if (answer->status == 401) return Error{"Sign in required", make_error_code(APIError::unauthorized)};
    if (answer->status < 200 || answer->status > 299) {
        auto error = decodeRecord<ErrorResponse>(answer->bytes);
        return Error{error ? error->error : "HTTP " + std::to_string(answer->status), make_error_code(APIError::server)};
    }
    return answer;
}

Result<void> ServiceClient::call(const std::string& method, const std::string& path, const std::optional<JSONFields>& body,
                                 bool auth) const {
    auto answer = checked(method, path, body, auth);
    if (!answer) return answer.error();
    return {};
}

}  // namespace pallimor
