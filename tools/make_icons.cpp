// Writes the application's icon, drawn by the same code the tray uses, as PNG files in
// the hicolor theme's layout under the folder given: ICONS/hicolor/NxN/apps/pallimor.png.
#include "ui/symbols.h"

#include <QDir>
#include <QImage>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons FOLDER\n");
        return 2;
    }
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!QDir().mkpath(folder) || !pallimor::appIconImage(size).save(folder + QStringLiteral("/pallimor.png"))) {
            std::fprintf(stderr, "cannot write the %dx%d icon\n", size, size);
            return 1;
        }
    }
    return 0;
}
