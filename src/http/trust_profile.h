#pragma once
// The configuration profile with which an iPhone installs the local CA certificate and,
// once the user enables it, trusts the service's HTTPS pages.

#include "http/routes.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace pallimor {

// The profile as an XML property list carrying `certificate` (DER bytes) unchanged.
std::string trustProfile(std::string_view certificate);

// "/pallimor.mobileconfig", open to anyone: the profile for the certificate file, read
// afresh on each request, or 404 "no certificate yet" while there is none.
void addTrustProfileRoute(RouteTable& routes, std::filesystem::path certificateFile);

}  // namespace pallimor
