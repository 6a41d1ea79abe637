#include "platform/linux/desktop_exec.h"

#include <glib.h>

#include <memory>

namespace pallimor {

namespace {

std::string quoted(const std::string& text) {
    std::unique_ptr<gchar, decltype(&g_free)> quote(g_shell_quote(text.c_str()), g_free);
    return quote.get();
}

}  // namespace

Result<std::vector<std::string>> execArguments(const std::string& exec, const std::string& name, const std::string& icon,
                                               const std::filesystem::path& file) {
    std::string line;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '%' || i + 1 == exec.size()) {
            line += exec[i];
            continue;
        }
        switch (exec[++i]) {
        case 'i':
            if (!icon.empty()) line += "--icon " + quoted(icon);
            break;
        case 'c':
            line += quoted(name);
            break;
        case 'k':
            line += quoted(file.string());
            break;
        case '%':
            line += '%';
            break;
        default:  // files and URIs (none are passed), the deprecated codes, unknown ones
            break;
        }
    }
    gint count = 0;
    gchar** argv = nullptr;
    GError* error = nullptr;
    if (!g_shell_parse_argv(line.c_str(), &count, &argv, &error)) {
        std::string why = error && error->message ? error->message : "it cannot be read";
        if (error) g_error_free(error);
        return Error{"its Exec line cannot be read: " + why};
    }
    std::vector<std::string> arguments(argv, argv + count);
    g_strfreev(argv);
    return arguments;
}

}  // namespace pallimor
