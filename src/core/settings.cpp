/*
 * Holds the user's settings as one JSON object in memory and mirrors it to a file. The constructor
 * is the one place that reads the file; lookups then answer from memory, and a change updates
 * memory first and rewrites the whole file. An edit made to the file by something else after
 * construction is therefore not seen, and the next write replaces it. One mutex covers both the
 * object and the write, so concurrent changes reach the disk one after another.
 */
#include "core/settings.h"

#include "core/files.h"
#include "core/json_limits.h"
#include "core/result.h"
#include "core/text.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace pallimor {

namespace fs = std::filesystem;

namespace {

// The settings object in `text`, or why there is none.
Result<nlohmann::ordered_json> settingsObject(std::string_view text) {
    // Checked before parsing, so that text nested too deeply never reaches the parser.
    if (!jsonDepthWithin(text)) return Error{kJSONTooDeep};
    try {
        auto parsed = nlohmann::ordered_json::parse(text);
        // A bare number, null or an array is valid JSON too, but the store looks its values up by
        // key and needs an object.
        if (!parsed.is_object()) return Error{"not a JSON object"};
        return parsed;
    } catch (const nlohmann::json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 3, column 1: …": the tag
        // means nothing to the user, the place does.
        std::string_view what = e.what();
        if (auto tag = what.find("] "); what.starts_with('[') && tag != std::string_view::npos) what.remove_prefix(tag + 2);
        return Error{std::string(what)};
    }
}

// Moves `file` to "<file>.broken-<UTC time>", or "…-2", "…-3" when that name is taken: a
// hard link made under a free name (link never replaces) and the old name removed.
Result<fs::path> moveAside(const fs::path& file, std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = file.string() + ".broken-" + stamp;
    // Reads errno when called, so it has to come straight after the system call that failed.
    auto failed = [](std::string what) { return Error{what + std::error_code(errno, std::generic_category()).message()}; };
    for (int n = 1; n <= 100; ++n) {
        fs::path aside = n == 1 ? base : base + "-" + std::to_string(n);
        if (::link(file.c_str(), aside.c_str()) == 0) {
            if (::unlink(file.c_str()) != 0) return failed("cannot remove it: ");
            return aside;
        }
        // Only a taken name is worth another try; any other error would meet the next name as
        // well.
        if (errno != EEXIST) return failed("");
    }
    return Error{"too many earlier copies"};
}

}  // namespace

Settings::Settings(fs::path file, const ConsoleLine& say, const Clock& clock) : file_(std::move(file)) {
    std::error_code readError;
    auto text = readFile(file_, readError);
    // values_ keeps its initial empty object here, and no file is created until the first change.
    if (!text && readError == std::errc::no_such_file_or_directory) return;
    if (text && trimmed(*text).empty()) return;  // nothing to keep
    // A read failure becomes an Error like a parse failure, so both take the same path below: move
    // the file aside and tell the user.
    auto parsed = text ? settingsObject(*text) : Result<nlohmann::ordered_json>(Error{readError.message()});
    if (parsed) {
        values_ = std::move(parsed).value();
        return;
    }
    const std::string problem = "Settings: " + file_.string() + " cannot be used (" + parsed.error().message + ")";
    if (auto aside = moveAside(file_, clock()))
        say(problem + "; it was moved to " + aside->string() + " and the defaults apply.");
    else
        say(problem + " nor moved aside (" + aside.error().message + "); the defaults apply.");
}

// Returns a copy, since another thread may change the stored text once the lock is released.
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

// Replaces whatever type the key held before. A new key goes to the end, as ordered_json keeps
// insertion order.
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

// The caller must already hold mutex_: it is not recursive, so locking it again here would
// deadlock.
std::error_code Settings::save() {
    return writeFileAtomically(file_, values_.dump(2) + "\n", fs::perms::owner_read | fs::perms::owner_write);
}

fs::path userConfigFolder() {
    // XDG says a relative XDG_CONFIG_HOME is invalid and must be ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty variable counts as unset.
    return config && *config && fs::path(config).is_absolute() ? fs::path(config) : homeFolder() / ".config";
}

fs::path defaultSettingsFile() { return userConfigFolder() / "pallimor" / "settings.json"; }

}  // namespace pallimor
