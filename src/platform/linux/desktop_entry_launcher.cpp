#include "platform/linux/desktop_entry_launcher.h"

#include "platform/linux/desktop_entry.h"

namespace pallimor {

namespace {

bool isDesktopEntry(const std::string& path) { return path.ends_with(".desktop"); }

}  // namespace

Result<void> DesktopEntryLauncher::launch(const std::string& path) const {
    if (!isDesktopEntry(path)) return Error{"application bundles cannot be opened on this system"};
    return launchDesktopEntry(path);
}

std::optional<std::string> DesktopEntryIcons::paint(const std::string& path, int size) const {
    // Any entry the catalogue knows (the user's actions too, shown in menus or not); bundles
    // and entries that name nothing get the generic icon.
    IconSource source = isDesktopEntry(path) ? desktopEntryIcon(path) : IconSource{};
    return paintIconPNG(source, size, folders_);
}

std::optional<std::string> DesktopEntryIcons::paintThemed(const std::string& name, int size) const {
    // Symbolic variants first where the theme has no full-colour one (Adwaita's are mostly symbolic now).
    return paintIconPNG({.file = {}, .themeNames = {name, name + "-symbolic"}}, size, folders_);
}

}  // namespace pallimor
