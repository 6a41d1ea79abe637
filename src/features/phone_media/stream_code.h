#pragma once
// The check on a phone's first message: "H" must carry the access code.

#include <string_view>

namespace pallimor {

// Whether `presented` is the access code: the same bytes, and valid UTF-8. Compared as
// the routes compare it, in time that tells nothing of where a wrong code differs, so a
// stranger cannot guess the code a character at a time.
bool isStreamCode(std::string_view presented, std::string_view accessCode);

}  // namespace pallimor
