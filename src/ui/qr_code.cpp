#include "ui/qr_code.h"

#include <qrencode.h>

#include <memory>

namespace pallimor {

namespace {

constexpr int kScale = 8;

}  // namespace

std::optional<QImage> qrImage(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // Eight-bit mode takes the bytes as they are; version 0 lets the encoder pick the size.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return std::nullopt;
    const int width = code->width;
    QImage image(width * kScale, width * kScale, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!(code->data[y * width + x] & 1)) continue;  // bit 0: a dark module
            for (int dy = 0; dy < kScale; ++dy) {
                uchar* line = image.scanLine(y * kScale + dy);
                std::fill(line + x * kScale, line + (x + 1) * kScale, uchar(0));
            }
        }
    }
    return image;
}

}  // namespace pallimor
