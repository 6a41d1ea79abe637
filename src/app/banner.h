#pragma once

#include "core/options.h"

#include <string>

namespace pallimor {

// What the console shows once the service answers: how to reach it from the phone. Its
// lines without the last line end, ready for the console sink. The HTTPS lines appear only
// when `httpsRuns`; without a LAN address (`lanIP` is "localhost") no phone link is shown,
// as none would work, but a plain word that no network was found.
std::string bannerText(const std::string& lanIP, const Options& options, const std::string& code, bool httpsRuns);

}  // namespace pallimor
