#pragma once
// Offered by the deck actions: what became of the phone's latest taps (app launches,
// actions, "Open notes", "Open player"), so the page can show the truth on the key rather
// than assume success. POST /launch answers before any of it is known.

#include <string>

namespace pallimor {

class OutcomeLog {
public:
    virtual ~OutcomeLog() = default;
    // `path` is what the phone tapped. Safe from any thread.
    virtual void record(const std::string& path, bool ok, const std::string& message) = 0;
};

}  // namespace pallimor
