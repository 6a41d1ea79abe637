/*
 * Renders an icon onto a transparent square canvas and encodes it as PNG. Each paint first points
 * the toolkit's process-wide lookup at the given folders, then findIcon tries the image file, the
 * theme names in order and the generic theme icon. If none of these yields a picture, a window
 * shape is drawn by hand, so a missing icon is not a failure.
 */
#include "platform/linux/icon_painter.h"

#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace pallimor {

IconFolders iconFolders(const std::filesystem::path& home, const XdgDataFolders& data) {
    IconFolders folders{{data.user / "icons", home / ".icons"}, {}};
    for (const auto& system : data.system) {
        folders.themes.push_back(system / "icons");
        folders.pictures.push_back(system / "pixmaps");
    }
    return folders;
}

namespace {

QStringList toQt(const std::vector<std::filesystem::path>& paths) {
    QStringList out;
    for (const auto& path : paths) out.append(QString::fromStdString(path.string()));
    return out;
}

// The toolkit's icon lookup is process-wide; only the main thread touches it.
void useFolders(const IconFolders& folders) {
    QStringList themes = toQt(folders.themes), pictures = toQt(folders.pictures);
    // Set only when they differ, so that repeated paints with the same folders leave the toolkit's
    // lookup state alone.
    if (QIcon::themeSearchPaths() != themes) QIcon::setThemeSearchPaths(themes);
    if (QIcon::fallbackSearchPaths() != pictures) QIcon::setFallbackSearchPaths(pictures);
    // Without a desktop the toolkit knows no theme: apps install their icons for
    // "hicolor", and Adwaita has the generic ones.
    if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("hicolor"));
    if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

QIcon findIcon(const IconSource& source) {
    if (!source.file.empty()) {
        QIcon icon(QString::fromStdString(source.file));
        // A QIcon made from a missing or unreadable file need not be null, so it has to show a
        // size or render a trial pixmap before it counts.
        if (!icon.availableSizes().isEmpty() || !icon.pixmap(64).isNull()) return icon;
    }
    for (const auto& name : source.themeNames) {
        QIcon icon = QIcon::fromTheme(QString::fromStdString(name));
        if (!icon.isNull()) return icon;
    }
    // This can be null too; paintIconPNG then draws the shape itself.
    return QIcon::fromTheme(QStringLiteral("application-x-executable"));
}

// The last resort when not even the theme's generic icon is installed: a plain window.
void paintGenericIcon(QPainter& painter, int size) {
    // For size 100 the margin is 10 and the edge 80. The inner pane starts at (21.2, 34) and
    // measures 57.6 by 44.8, which leaves 11.2 free at the left, right and bottom and a taller
    // title bar above.
    const qreal margin = size * 0.1, edge = size - 2 * margin;
    QRectF body(margin, margin, edge, edge);
    QPainterPath outline;
    outline.addRoundedRect(body, edge * 0.18, edge * 0.18);
    painter.fillPath(outline, QColor(0x5B, 0x21, 0xB6));
    painter.fillRect(QRectF(body.left() + edge * 0.14, body.top() + edge * 0.3, edge * 0.72, edge * 0.56),
                     QColor(0xED, 0xE9, 0xFE));
}

}  // namespace

std::optional<std::string> paintIconPNG(const IconSource& source, int size, const IconFolders& folders) {
    if (size <= 0) return std::nullopt;
    useFolders(folders);
    QImage canvas(size, size, QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull()) return std::nullopt;
    canvas.fill(Qt::transparent);
    {
        // The block ends the painter before the canvas is saved.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        QIcon icon = findIcon(source);
        // Bitmap icons are often smaller than asked; scale the largest one up to fill.
        QImage picture = icon.isNull() ? QImage() : icon.pixmap(QSize(size, size)).toImage();
        if (picture.isNull()) {
            paintGenericIcon(painter, size);
        } else {
            // A 64 × 32 picture on a 128 canvas becomes 128 × 64 and is drawn at (0, 32).
            QSize fitted = picture.size().scaled(size, size, Qt::KeepAspectRatio);
            QRect target((size - fitted.width()) / 2, (size - fitted.height()) / 2, fitted.width(), fitted.height());
            painter.drawImage(target, picture);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !canvas.save(&buffer, "PNG")) return std::nullopt;
    return png.toStdString();
}

}  // namespace pallimor
