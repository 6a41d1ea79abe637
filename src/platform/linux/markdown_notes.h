#pragma once
// Notes as Markdown files in a folder (~/Notes unless the settings name another): each
// note a new file named from its date, time and first words, which any editor or notes
// application that reads a folder can show.

#include "features/voice_notes/notes.h"

#include <chrono>
#include <filesystem>
#include <functional>

namespace pallimor {

class MarkdownNotes final : public Notes {
public:
    using Opener = std::function<Result<void>(const std::filesystem::path&)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    MarkdownNotes(std::filesystem::path folder, Opener opener, Clock clock = std::chrono::system_clock::now);

    // Writes the text to a new file, as Markdown that shows it literally (noteMarkdown);
    // an existing note is never replaced. The file appears whole or not at all.
    std::optional<std::string> add(const std::string& text) override;
    // Opens the folder (made first if need be) in the file manager.
    Result<void> open() override;

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    Opener opener_;
    Clock clock_;
};

// "2026-12-16 09-41-07 Buy milk and eggs": the local date and time, then up to six
// words of the text with anything a file name should not hold left out.
std::string noteFileStem(const std::string& text, std::chrono::system_clock::time_point when);

}  // namespace pallimor
