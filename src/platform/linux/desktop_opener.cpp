/*
 * Both openers go through one GIO call and turn its failure into an Error that names the target
 * and the reason.
 */
#include "platform/linux/desktop_opener.h"

#include <gio/gio.h>

#include <optional>

namespace pallimor {

namespace {

// Why the default application for `uri` could not be started; nothing when it was.
std::optional<std::string> launchDefault(const char* uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return std::nullopt;
    std::string why = error ? error->message : "no application for it";
    if (error) g_error_free(error);
    return why;
}

}  // namespace

Result<void> openURI(const std::string& uri) {
    if (auto why = launchDefault(uri.c_str())) return Error{"Cannot open " + uri + ": " + *why};
    return {};
}

Result<void> openWithDesktop(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    // `why` is a string of its own, so the URI can be freed before the result is looked at.
    auto why = launchDefault(uri);
    g_free(uri);
    if (why) return Error{"Cannot open " + path.string() + ": " + *why};
    return {};
}

}  // namespace pallimor
