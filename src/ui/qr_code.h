#pragma once
// The pairing link as a QR code picture.

#include <QImage>

#include <optional>
#include <string>

namespace pallimor {

// The text's UTF-8 bytes as a QR code at error-correction level M, each module 8 × 8
// pixels, black on white without a quiet zone (the panel draws the margin). Nothing when
// the text cannot be encoded (too long, or empty).
std::optional<QImage> qrImage(const std::string& text);

}  // namespace pallimor
