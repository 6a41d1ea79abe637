#pragma once
// X keysyms by name, for XTest and the desktop portal alike.

#include <string>

namespace pallimor {

// The keysym of an X name ("Page_Down", "F5", "t"), or of a single Latin-1 character
// written as itself ("+", "/"), whose keysym is its code; 0 when there is none.
unsigned long keysymNamed(const std::string& name);

}  // namespace pallimor
