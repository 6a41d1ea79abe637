#pragma once
// Launching and drawing the applications of desktop entries. Bundles, which a catalogue
// may also list, can be neither started nor read here: they get an error and the generic icon.

#include "features/apps/app_launcher.h"
#include "platform/linux/icon_painter.h"

namespace pallimor {

class DesktopEntryLauncher final : public AppLauncher {
public:
    Result<void> launch(const std::string& path) const override;
};

class DesktopEntryIcons final : public AppIconPainter {
public:
    explicit DesktopEntryIcons(IconFolders folders) : folders_(std::move(folders)) {}
    std::optional<std::string> paint(const std::string& path, int size) const override;
    std::optional<std::string> paintThemed(const std::string& name, int size) const override;

private:
    IconFolders folders_;
};

}  // namespace pallimor
