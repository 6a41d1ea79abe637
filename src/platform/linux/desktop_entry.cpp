#include "platform/linux/desktop_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/select.h>
#include <unistd.h>

namespace pallimor {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

IconSource iconOf(GAppInfo* app) {
    IconSource source;
    GIcon* icon = g_app_info_get_icon(app);  // owned by the entry
    if (!icon) return source;
    if (G_IS_FILE_ICON(icon)) {
        if (char* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)))) {
            source.file = path;
            g_free(path);
        }
    } else if (G_IS_THEMED_ICON(icon)) {
        for (const gchar* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon)); name && *name; ++name)
            source.themeNames.emplace_back(*name);
    }
    return source;
}

// Runs in the started program before exec: a session of its own, so the terminal's
// Ctrl-C that ends this service does not end the applications it started; and the
// usual soft limit on open files, since ours is raised and programs that use select()
// break on descriptors past FD_SETSIZE.
void prepareChild(gpointer) {
    setsid();
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur > FD_SETSIZE) {
        files.rlim_cur = FD_SETSIZE;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

// Desktop entries are regular files (or links to them). Anything else with the name, a
// FIFO above all, would block the reader in open() for as long as no one writes to it.
bool isRegularFile(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string describe(GError* error, const char* fallback) {
    std::unique_ptr<GError, GErrorFree> owned(error);
    return owned && owned->message ? owned->message : fallback;
}

}  // namespace

std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& file) {
    if (!isRegularFile(file)) return std::nullopt;
    GPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info) return std::nullopt;
    auto* app = G_APP_INFO(info.get());
    if (g_desktop_app_info_get_is_hidden(info.get()) || !g_app_info_should_show(app)) return std::nullopt;
    const char* name = g_app_info_get_name(app);
    if (!name || !*name) return std::nullopt;
    return DesktopEntry{name, iconOf(app)};
}

IconSource desktopEntryIcon(const std::filesystem::path& file) {
    IconSource source;
    if (!isRegularFile(file)) return source;
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), g_key_file_free);
    if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) return source;
    gchar* icon = g_key_file_get_locale_string(keys.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_ICON, nullptr, nullptr);
    if (!icon) return source;
    std::string name = icon;
    g_free(icon);
    if (name.empty()) return source;
    if (name.front() == '/') {
        source.file = name;
        return source;
    }
    for (const char* ending : {".png", ".xpm", ".svg"})
        if (name.ends_with(ending)) {
            name.resize(name.size() - 4);
            break;
        }
    source.themeNames.push_back(name);
    return source;
}

Result<void> launchDesktopEntry(const std::filesystem::path& file) {
    if (!isRegularFile(file)) return Error{"not a desktop entry that can be launched"};
    GPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info) return Error{"not a desktop entry that can be launched"};
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an intermediate
    // child that it waits for at once, so the program never becomes our zombie.
    GError* error = nullptr;
    if (!g_desktop_app_info_launch_uris_as_manager(info.get(), nullptr, nullptr, G_SPAWN_SEARCH_PATH,
                                                   prepareChild, nullptr, nullptr, nullptr, &error))
        return Error{describe(error, "could not start it")};
    return {};
}

}  // namespace pallimor
