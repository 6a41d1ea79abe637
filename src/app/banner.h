#pragma once

#include <cstdint>
#include <string>

namespace pallimor {

// What the console shows once the service answers: how to reach it from the phone.
std::string bannerText(const std::string& lanIP, uint16_t port, const std::string& code);

}  // namespace pallimor
