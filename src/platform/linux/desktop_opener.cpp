#include "platform/linux/desktop_opener.h"

#include <gio/gio.h>

namespace pallimor {

Result<void> openWithDesktop(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* error = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (ok) return {};
    Error failure{"Cannot open " + path.string() + ": " + (error ? error->message : "no application for it")};
    if (error) g_error_free(error);
    return failure;
}

}  // namespace pallimor
