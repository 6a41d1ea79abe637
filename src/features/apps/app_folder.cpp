/*
 * Lists a folder's entries sorted by name, since directory iteration has no set order; an error
 * midway keeps the names read so far.
 */
#include "features/apps/app_folder.h"

#include <algorithm>

namespace pallimor {

std::vector<std::string> entryNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace pallimor
