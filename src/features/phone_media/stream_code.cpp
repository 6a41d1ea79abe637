#include "features/phone_media/stream_code.h"

#include "core/access_code.h"
#include "core/text.h"

namespace pallimor {

bool isStreamCode(std::string_view presented, std::string_view accessCode) {
    // The comparison comes first, so any wrong code of the right length costs the same.
    return codeMatches(presented, accessCode) && isValidUtf8(presented);
}

}  // namespace pallimor
