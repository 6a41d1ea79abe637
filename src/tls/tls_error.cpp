/*
 * Defines the error category that labels TLS status numbers.
 */
#include "tls/tls_error.h"

namespace pallimor {

namespace {

class TLSCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "pallimor.tls"; }
    std::string message(int status) const override { return "TLS error " + std::to_string(status); }
};

}  // namespace

const std::error_category& tlsCategory() {
    // Error categories are compared by address, so all callers must share this one instance.
    static const TLSCategory category;
    return category;
}

}  // namespace pallimor
