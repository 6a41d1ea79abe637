#pragma once

#include <string>
#include <string_view>

namespace pallimor {

std::string trimmed(std::string_view text);  // white space and line ends off both ends
bool isValidUtf8(std::string_view bytes);
std::string toLower(std::string_view text);  // ASCII letters only

}  // namespace pallimor
