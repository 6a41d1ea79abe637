#include "platform/linux/autostart_entry.h"

#include "core/files.h"
#include "core/settings.h"

#include <glib.h>

#include <memory>

namespace pallimor {

namespace fs = std::filesystem;

namespace {

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;
constexpr const char* kGroup = "Desktop Entry";

// A boolean key that is switched off: present and false.
bool isFalse(GKeyFile* keys, const char* key) {
    GError* error = nullptr;
    gboolean value = g_key_file_get_boolean(keys, kGroup, key, &error);
    if (error) {
        g_error_free(error);
        return false;
    }
    return !value;
}

std::string tryExecFor(const fs::path& program) {
    // A plain desktop-entry string: only its own escapes, no Exec quoting.
    std::string value;
    for (char c : program.string()) {
        if (c == '\\') value += "\\\\";
        else if (c == '\n') value += "\\n";
        else if (c == '\t') value += "\\t";
        else value += c;
    }
    return value;
}

}  // namespace

AutostartEntry::AutostartEntry(fs::path file, fs::path program) : file_(std::move(file)), program_(std::move(program)) {}

std::string execLineFor(const fs::path& program) {
    const std::string path = program.string();
    // Inside quotes, these four take a backslash (the Exec quoting rule).
    bool quote = path.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string exec;
    if (quote) exec += '"';
    for (char c : path) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) exec += '\\';
        exec += c;
    }
    if (quote) exec += '"';
    // Then the whole value is a desktop-entry string, whose own escape is the backslash.
    std::string value;
    for (char c : exec) {
        if (c == '\\') value += "\\\\";
        else value += c;
    }
    return value;
}

bool AutostartEntry::enabled() const {
    KeyFile keys(g_key_file_new(), &g_key_file_free);
    if (!g_key_file_load_from_file(keys.get(), file_.c_str(), G_KEY_FILE_NONE, nullptr)) return false;
    // Compared in the file's own spelling: the entry is ours when it is what we write.
    gchar* exec = g_key_file_get_value(keys.get(), kGroup, "Exec", nullptr);
    bool ours = exec && execLineFor(program_) == exec;
    g_free(exec);
    return ours && !isFalse(keys.get(), "X-GNOME-Autostart-enabled") &&
           !g_key_file_get_boolean(keys.get(), kGroup, "Hidden", nullptr);
}

Result<void> AutostartEntry::setEnabled(bool on) {
    std::error_code error;
    if (!on) {
        if (!fs::remove(file_, error) && error) return Error{"cannot remove " + file_.string() + ": " + error.message(), error};
        return {};
    }
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=Quorvel Vazo\n"
                        "Comment=Starts the phone control panel at login\n"
                        "Exec=" + execLineFor(program_) + "\n"
                        // Once the program is removed, the session skips the entry instead of
                        // failing to start it at every login.
                        "TryExec=" + tryExecFor(program_) + "\n"
                        "Icon=pallimor\n"
                        "Terminal=false\n"
                        "X-GNOME-Autostart-enabled=true\n";
    if (auto failed = writeFileAtomically(file_, entry))
        return Error{"cannot write " + file_.string() + ": " + failed.message(), failed};
    return {};
}

fs::path defaultAutostartFile() { return userConfigFolder() / "autostart" / "pallimor.desktop"; }

}  // namespace pallimor
