#pragma once
// The account's session: one bearer token in ~/.pallimor/session (mode 0600), read once
// per process and cached. Safe from any thread.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace pallimor {

class SessionFile {
public:
    explicit SessionFile(std::filesystem::path file) : file_(std::move(file)) {}

    // The token, trimmed of white space and line ends; nothing when the file is missing,
    // unreadable or blank. Read from the file the first time only.
    std::optional<std::string> read();
    // Keeps the token for this process and writes it (without a line end). A write that
    // fails still leaves the token in use until the program ends.
    void save(const std::string& token);
    // Forgets the token and removes the file.
    void remove();

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    std::mutex mutex_;
    std::optional<std::string> cached_;
    bool loaded_ = false;
};

}  // namespace pallimor
