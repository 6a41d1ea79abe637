#pragma once
// Reads artwork a player left in a file.

#include <filesystem>
#include <optional>
#include <string_view>
#include <string>

namespace pallimor {

// The file's bytes when it is a regular file of 1 to `maxBytes` bytes; nothing otherwise
// (missing, a folder or device, empty, too big, unreadable).
std::optional<std::string> readArtworkFile(const std::filesystem::path& path, size_t maxBytes);

// Whether `bytes` begin like a JPEG, PNG, GIF, WebP or BMP picture.
bool looksLikePicture(std::string_view bytes);

}  // namespace pallimor
