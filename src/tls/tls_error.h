#pragma once
// The errors of the secure-transport code: a numeric code and a one-line description
// (what()); callers show only the description.

#include <stdexcept>
#include <string>

namespace pallimor {

class TLSError : public std::runtime_error {
public:
    static constexpr const char* kDomain = "pallimor.tls";

    TLSError(int code, const std::string& description) : std::runtime_error(description), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

}  // namespace pallimor
