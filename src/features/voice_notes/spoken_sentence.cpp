/*
 * Trims recognised text and gives it a capital and a closing mark: " hello there " becomes "Hello
 * there." and "really?" becomes "Really?".
 */
#include "features/voice_notes/spoken_sentence.h"

#include <cctype>

namespace pallimor {

std::string asSentence(std::string text) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    size_t first = 0;
    while (first < text.size() && blank(text[first])) ++first;
    text.erase(0, first);
    // Text of white space alone ends here, so text[0] and back() below exist.
    if (text.empty()) return text;
    text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    const char last = text.back();
    if (last != '.' && last != '!' && last != '?') text += '.';
    return text;
}

}  // namespace pallimor
