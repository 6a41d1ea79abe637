#pragma once
// Desktop entries ("*.desktop" files) read and launched through GIO, which knows the
// rules for Exec field codes, Terminal=, TryExec, localised names and where an entry
// may show. Nothing here builds a shell command.

#include "core/result.h"
#include "platform/linux/icon_painter.h"

#include <filesystem>
#include <optional>
#include <string>

namespace pallimor {

struct DesktopEntry {
    std::string name;  // Name=, in the user's language where the entry has it
    IconSource icon;
};

// The entry when it is an application meant to be shown in this desktop; nothing when
// the file is unreadable, not Type=Application, Hidden, NoDisplay, excluded by
// OnlyShowIn/NotShowIn, or its TryExec program is missing.
std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& file);

// The icon the file's Icon= names, read as GIO reads it (an absolute path is a picture,
// anything else a name in the icon theme, less a stray .png, .svg or .xpm ending), for any
// entry, shown in menus or not, application or link. Nothing named: an empty source.
IconSource desktopEntryIcon(const std::filesystem::path& file);

// Starts the entry's application detached from this process (its own session, reaped
// by the system, not by us) and returns once it has been started; else the reason it
// could not start.
Result<void> launchDesktopEntry(const std::filesystem::path& file);

}  // namespace pallimor
