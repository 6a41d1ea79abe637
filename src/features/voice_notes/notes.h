#pragma once
// Where finished notes go: the system's notes application, or a folder of files.

#include "core/result.h"

#include <optional>
#include <string>

namespace pallimor {

class Notes {
public:
    virtual ~Notes() = default;
    // Makes one note of `text` (already trimmed, never empty). Blocks until it is made.
    // Absent on success, else a short message for the person holding the phone.
    virtual std::optional<std::string> add(const std::string& text) = 0;
    // Shows the notes to the user; main thread.
    virtual Result<void> open() = 0;
};

}  // namespace pallimor
