#pragma once
// What recognised words look like once they are a note: the engine hears words, not
// sentences, so its text gets the capital and the full stop a person would write.

#include <string>

namespace pallimor {

// A capital first letter (ASCII letters; others are left as they are) and a "." at the
// end, unless the text already ends in ".", "!" or "?". White space at either end is
// dropped first; nothing else is touched, and an empty text stays empty.
std::string asSentence(std::string text);

}  // namespace pallimor
