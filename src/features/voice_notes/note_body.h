#pragma once
// The HTML body a note is made from: one block per line of the text.

#include <string>
#include <string_view>

namespace pallimor {

// Each line (split at line feeds; a carriage return stays with its line) is escaped
// ("&" first, then "<" and ">"), an empty line becomes "<br>", and each is wrapped in
// "<div>…</div>". Quotes and everything else pass unchanged.
std::string noteBody(std::string_view text);

}  // namespace pallimor
