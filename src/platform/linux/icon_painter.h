#pragma once
// Draws an application's icon into a square PNG with the desktop toolkit. Needs the
// toolkit's application object, so it runs on the main thread.

#include "platform/linux/xdg_data_folders.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pallimor {

// What a desktop entry says about its icon: an image file, or names to look up in the
// icon theme (best first). Neither: the generic application icon.
struct IconSource {
    std::string file;
    std::vector<std::string> themeNames;
};

// Where icon themes and loose icon pictures are looked up, in order.
struct IconFolders {
    std::vector<std::filesystem::path> themes;
    std::vector<std::filesystem::path> pictures;
};

// The XDG icon folders: the user's, ~/.icons, then each system data folder's.
IconFolders iconFolders(const std::filesystem::path& home, const XdgDataFolders& data);

// PNG bytes of a size × size picture, scaled to fit and centred; the generic application
// icon when the source names nothing that can be found. Nothing when the picture
// cannot be made or encoded.
// Theme names are looked up in `folders`, in the desktop's theme when the toolkit knows
// it, else in "hicolor" with "Adwaita" for what hicolor lacks.
std::optional<std::string> paintIconPNG(const IconSource& source, int size, const IconFolders& folders);

}  // namespace pallimor
