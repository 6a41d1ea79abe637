#pragma once
// The configuration profile with which an iPhone installs the local CA certificate and,
// once the user enables it, trusts the service's HTTPS pages.

#include <string>
#include <string_view>

namespace pallimor {

// The profile as an XML property list carrying `certificate` (DER bytes) unchanged.
std::string trustProfile(std::string_view certificate);

}  // namespace pallimor
