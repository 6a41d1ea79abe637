#pragma once
// The user's settings: one small JSON object in the XDG config folder
// ($XDG_CONFIG_HOME/pallimor/settings.json, else ~/.config/pallimor/settings.json).
// Values the user may change live here; files the service makes live in ~/.pallimor.

#include "core/console.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

namespace pallimor {

class Settings {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Reads the file once; a missing or empty file starts empty. A file that cannot be read
    // or holds no JSON object is the user's work, which the next write would replace: it is
    // moved aside as "settings.json.broken-<UTC time>" (never over an earlier copy), `say`
    // is told so in one line, and the store starts empty.
    Settings(std::filesystem::path file, const ConsoleLine& say, const Clock& clock = std::chrono::system_clock::now);

    const std::filesystem::path& file() const { return file_; }

    // The text stored under `key`, or `fallback` when absent or not text.
    std::string string(const std::string& key, const std::string& fallback) const;
    // The text stored under `key`; nothing when absent or not text.
    std::optional<std::string> find(const std::string& key) const;
    // Removes the key and rewrites the file; the write error, if any.
    std::error_code remove(const std::string& key);
    // Stores the value and rewrites the file atomically (owner-only, since some values
    // are secrets). Returns the write error, if any; the value is kept in memory anyway.
    std::error_code setString(const std::string& key, const std::string& value);
    // A yes/no value: absent or not a boolean reads as false.
    bool flag(const std::string& key) const;
    std::error_code setFlag(const std::string& key, bool value);

private:
    std::error_code save();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::ordered_json values_ = nlohmann::ordered_json::object();
};

// The user's configuration folder: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::filesystem::path userConfigFolder();

// The settings file for this user, in that folder.
std::filesystem::path defaultSettingsFile();

}  // namespace pallimor
