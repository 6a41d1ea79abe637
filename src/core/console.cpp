/*
 * Supplies the standard-output printer as a function that holds no state, so copies may be kept
 * freely.
 */
#include "core/console.h"

#include <iostream>

namespace pallimor {

ConsoleLine consoleLines() {
    return [](const std::string& line) { std::cout << line << std::endl; };
}

}  // namespace pallimor
