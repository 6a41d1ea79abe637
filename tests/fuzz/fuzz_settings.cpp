// The settings file as the user (or anything else) left it: whatever it holds, the store
// starts, and a value written afterwards reads back from the file it wrote.
#include "core/settings.h"

#include <fstream>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("pallimor-fuzz-settings-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    const auto file = folder / "settings.json";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    pallimor::Settings settings(file, [](const std::string&) {});
    (void)settings.string("apiBase", "");
    (void)settings.flag("launchAtLogin");
    if (settings.setString("accountEmail", "a@b.example")) __builtin_trap();
    pallimor::Settings again(file, [](const std::string& line) { if (!line.empty()) __builtin_trap(); });
    if (again.string("accountEmail", "") != "a@b.example") __builtin_trap();
    return 0;
}
