#include "platform/linux/action_entry.h"

#include "features/apps/app_folder.h"
#include "platform/linux/desktop_exec.h"

#include <glib.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace pallimor {

namespace {

// An action is a few lines; anything this large is not one.
constexpr off_t kMostEntryBytes = 64 * 1024;
constexpr const char* kGroup = "Desktop Entry";

using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_free)>;

std::optional<std::string> text(GKeyFile* keys, const char* key, bool localised = false) {
    gchar* value = localised ? g_key_file_get_locale_string(keys, kGroup, key, nullptr, nullptr)
                             : g_key_file_get_string(keys, kGroup, key, nullptr);
    if (!value) return std::nullopt;
    std::string out = value;
    g_free(value);
    return out;
}

// Whoever may write the file decides what the phone runs: it must be the user's own, and
// others must not be able to change it.
std::optional<std::string> unsafeFile(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return "not a regular file";  // a FIFO would block the reader
    if (info.st_uid != ::geteuid()) return "the file belongs to someone else";
    if (info.st_mode & S_IWOTH) return "anyone may change the file";
    if (info.st_size > kMostEntryBytes) return "the file is too large for an action";
    return std::nullopt;
}

Result<std::string> linkOf(const std::string& url) {
    // A folder or file written as a path is taken for its file: link.
    if (url.starts_with("/")) {
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(url.c_str(), nullptr, &error);
        if (error) g_error_free(error);
        if (!uri) return Error{"its URL is not a path that can be opened"};
        std::string out = uri;
        g_free(uri);
        return out;
    }
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    if (!scheme) return Error{url.empty() ? "it has no URL to open" : "its URL \"" + url + "\" is not a link"};
    g_free(scheme);
    return url;
}

}  // namespace

Result<std::optional<UserAction>> readActionEntry(const std::filesystem::path& file, const std::filesystem::path& home) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return Error{"it cannot be read"};
    if (auto unsafe = unsafeFile(info)) return Error{*unsafe};
    KeyFile keys(g_key_file_new(), g_key_file_free);
    GError* error = nullptr;
    if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, &error)) {
        std::string why = error && error->message ? error->message : "it cannot be read";
        if (error) g_error_free(error);
        return Error{why};
    }
    if (!g_key_file_has_group(keys.get(), kGroup)) return Error{"it has no [Desktop Entry] group"};
    if (g_key_file_get_boolean(keys.get(), kGroup, "Hidden", nullptr)) return std::optional<UserAction>();

    UserAction action;
    action.path = file.string();
    action.name = text(keys.get(), "Name", true).value_or("");
    if (action.name.empty()) return Error{"it has no Name"};

    if (auto shortcut = text(keys.get(), "X-Pallimor-Shortcut"); shortcut && !shortcut->empty()) {
        auto keysPressed = parseShortcut(*shortcut);
        if (!keysPressed) return Error{keysPressed.error().message};
        action.does = UserAction::Does::shortcut;
        action.shortcut = std::move(*keysPressed);
        return std::optional(std::move(action));
    }
    std::string type = text(keys.get(), "Type").value_or("");
    if (type == "Link") {
        auto link = linkOf(text(keys.get(), "URL").value_or(""));
        if (!link) return Error{link.error().message};
        action.does = UserAction::Does::link;
        action.link = std::move(*link);
        return std::optional(std::move(action));
    }
    if (type != "Application")
        return Error{type.empty() ? "it has no Type" : "Type=" + type + " is neither Application nor Link"};
    std::string exec = text(keys.get(), "Exec").value_or("");
    if (exec.empty()) return Error{"it has no Exec, nor an X-Pallimor-Shortcut"};
    auto command = execArguments(exec, action.name, text(keys.get(), "Icon", true).value_or(""), file);
    if (!command) return Error{command.error().message};
    action.does = UserAction::Does::command;
    action.command = std::move(*command);
    std::string folder = text(keys.get(), "Path").value_or("");
    action.folder = folder.empty() ? home : std::filesystem::path(folder);
    return std::optional(std::move(action));
}

std::vector<UserAction> ActionEntryFolder::scan(const std::function<void(const std::string& line)>& skipped) const {
    std::vector<UserAction> actions;
    for (const auto& name : entryNames(path_)) {
        if (!name.ends_with(".desktop")) continue;
        auto file = path_ / name;
        auto read = readActionEntry(file, home_);
        if (!read)
            skipped("Skipped the action " + file.string() + ": " + read.error().message);
        else if (*read)
            actions.push_back(std::move(**read));
    }
    return actions;
}

std::filesystem::path userActionsFolder(const std::filesystem::path& userData) { return userData / "pallimor" / "actions"; }

}  // namespace pallimor
