#pragma once
// The account service's client: HTTPS requests with an optional JSON body of text members
// and an optional bearer token, answered with JSON. Each call blocks its (background)
// thread until the answer or the 120-second time-out; calls may overlap.

#include "core/console.h"
#include "core/result.h"
#include "features/account/service_records.h"
#include "features/account/session_file.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace pallimor {

// How a call to the service failed, beside the transport's own errors.
enum class APIError { unauthorized = 1, server, decoding, transport };
const std::error_category& apiErrorCategory();
inline std::error_code make_error_code(APIError e) { return {int(e), apiErrorCategory()}; }
inline bool isUnauthorized(const Error& error) { return error.code == make_error_code(APIError::unauthorized); }

using JSONFields = std::map<std::string, std::string>;

struct RawAnswer {
    std::string bytes;
    int status = 0;  // 0: the answer was not HTTP
};

struct ServiceClientConfig {
    std::string base;                      // the "apiBase" setting; empty: the default
    std::filesystem::path extraAuthority;  // the "apiCAFile" setting: a PEM bundle trusted besides the system's
    std::chrono::seconds timeout{120};
};

class ServiceClient {
public:
    static constexpr const char* kDefaultBase = "https://account.quorvel.com";
    static constexpr const char* kBaseSetting = "apiBase";
    static constexpr const char* kAuthoritySetting = "apiCAFile";

    // A base that is not an https URL is refused with a console line; the default serves.
    ServiceClient(ServiceClientConfig config, SessionFile& session, const ConsoleLine& say);

    const std::string& base() const { return base_; }
    // `base` with the path appended ("auth/start", "v1/macs/ID/ip").
    std::string url(const std::string& path) const;

    // One request. Fails only when no answer arrives (no network, time-out, TLS) or the
    // answer is larger than 1 MiB.
    Result<RawAnswer> apiRaw(const std::string& method, const std::string& path, const std::optional<JSONFields>& body,
                             const std::optional<std::string>& token) const;

    // One request answered with `Record`, with the session's token when `auth`. Fails with
    // APIError::unauthorized on 401 ("Sign in required"), APIError::server with the
    // service's "error" text (else "HTTP " + status) on other non-2xx answers, and
    // APIError::decoding when a 2xx answer is not the record.
    template <typename Record>
    Result<Record> api(const std::string& method, const std::string& path, const std::optional<JSONFields>& body, bool auth) const {
        auto answer = checked(method, path, body, auth);
        if (!answer) return answer.error();
        auto record = decodeRecord<Record>(answer->bytes);
        if (!record) return Error{record.error().message, make_error_code(APIError::decoding)};
        return record;
    }
    // Ends the calls in flight (within about a second) and refuses new ones, as transport
    // errors: the program is ending and nobody waits for their answers.
    void cancel() { cancelled_ = true; }

    // The same for calls whose answer is not read.
    Result<void> call(const std::string& method, const std::string& path, const std::optional<JSONFields>& body, bool auth) const;

private:
    Result<RawAnswer> checked(const std::string& method, const std::string& path, const std::optional<JSONFields>& body,
                              bool auth) const;

    std::string base_;
    std::filesystem::path extraAuthority_;
    std::chrono::seconds timeout_;
    SessionFile& session_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace pallimor

template <>
struct std::is_error_code_enum<pallimor::APIError> : std::true_type {};
