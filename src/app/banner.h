#pragma once

#include "core/options.h"

#include <string>

namespace pallimor {

// What the console shows once the service answers: how to reach it from the phone. Its
// lines without the last line end, ready for the console sink.
std::string bannerText(const std::string& lanIP, const Options& options, const std::string& code);

}  // namespace pallimor
