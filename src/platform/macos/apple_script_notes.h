#pragma once
// Notes through the Notes application: osascript runs a fixed three-line script and the
// note's body travels as the script's argument, never inside the script's text.

#include "features/voice_notes/notes.h"

#include <string>
#include <vector>

namespace pallimor {

// The script, one line per -e.
const std::vector<std::string>& makeNoteScript();

class AppleScriptNotes final : public Notes {
public:
    // `opener`: the program that opens an application (macOS's "open").
    AppleScriptNotes(std::string osascript, std::string opener = "/usr/bin/open")
        : osascript_(std::move(osascript)), opener_(std::move(opener)) {}

    std::optional<std::string> add(const std::string& text) override;
    Result<void> open() override;

private:
    std::string osascript_;
    std::string opener_;
};

}  // namespace pallimor
