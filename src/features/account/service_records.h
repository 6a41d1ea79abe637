#pragma once
// The account service's answers. Members not listed are ignored; a required member that
// is missing or of another type makes the answer undecodable.

#include "core/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace pallimor {

struct TokenResponse {
    std::string token;
    std::string email;
};

struct MacResponse {
    std::string id;
    std::string hostname;
};

struct IPResponse {
    std::string hostname;
    std::string ip;
};

struct CertOrder {
    std::string status;  // "pending", "issued" or "failed"; anything else is neither
    std::optional<std::string> certificate;
    std::optional<std::string> error;
};

struct ErrorResponse {
    std::string error;
};

// Decodes `json` as the record; fails with the decoder's description.
template <typename Record>
Result<Record> decodeRecord(std::string_view json);

}  // namespace pallimor
