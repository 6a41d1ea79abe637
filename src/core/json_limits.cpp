/*
 * Measures bracket depth in one pass without recursion, so deep input costs no stack.
 */
#include "core/json_limits.h"

namespace pallimor {

bool jsonDepthWithin(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // An escaped quote does not end the string, so the bracket in "a\"[" is not counted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, [[1]] passes and [[[1]]] is refused at its third bracket.
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace pallimor
