#include "core/settings.h"

#include "core/files.h"
#include "core/json_limits.h"

#include <cstdlib>

namespace pallimor {

namespace fs = std::filesystem;

Settings::Settings(fs::path file) : file_(std::move(file)) {
    auto text = readFile(file_);
    if (!text) return;
    auto parsed = parseOutsideJSON<nlohmann::ordered_json>(*text);
    if (parsed.is_object()) values_ = std::move(parsed);
}

std::string Settings::string(const std::string& key, const std::string& fallback) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end() || !found->is_string()) return fallback;
    return found->get<std::string>();
}

std::optional<std::string> Settings::find(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::error_code Settings::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
    return writeFileAtomically(file_, values_.dump(2) + "\n", fs::perms::owner_read | fs::perms::owner_write);
}

std::error_code Settings::setString(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
    return save();
}

bool Settings::flag(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    return found != values_.end() && found->is_boolean() && found->get<bool>();
}

std::error_code Settings::setFlag(const std::string& key, bool value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
    return save();
}

std::error_code Settings::save() {
    return writeFileAtomically(file_, values_.dump(2) + "\n", fs::perms::owner_read | fs::perms::owner_write);
}

fs::path userConfigFolder() {
    // XDG says a relative XDG_CONFIG_HOME is invalid and must be ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    return config && *config && fs::path(config).is_absolute() ? fs::path(config) : homeFolder() / ".config";
}

fs::path defaultSettingsFile() { return userConfigFolder() / "pallimor" / "settings.json"; }

}  // namespace pallimor
