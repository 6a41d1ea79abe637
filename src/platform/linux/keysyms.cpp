/*
 * Turns a key's name into its X keysym, asking Xlib first and falling back to the character code
 * for single printable ASCII.
 */
#include "platform/linux/keysyms.h"

#include <X11/Xlib.h>

namespace pallimor {

unsigned long keysymNamed(const std::string& name) {
    KeySym symbol = XStringToKeysym(name.c_str());
    if (symbol != NoSymbol) return symbol;
    // Xlib knows "plus", not "+".
    if (name.size() == 1 && name[0] > ' ' && name[0] <= '~') return static_cast<unsigned char>(name[0]);
    return 0;
}

}  // namespace pallimor
