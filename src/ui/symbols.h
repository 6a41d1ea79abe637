#pragma once
// The panel's small pictures, drawn here so they look the same on every desktop and
// need no icon theme: stand-ins for the reference platform's system symbols.

#include <QColor>
#include <QImage>
#include <QPixmap>

namespace pallimor {

enum class Symbol {
    grid,           // square.grid.2x2.fill: the app and its tray icon
    trayArrow,   // menubar.arrow.up.rectangle: "look up in the tray"
    lock,           // lock.fill: the secure link
    person,         // person.crop.circle: the account
    waveform,       // waveform: voice notes
};

// `symbol` in `color`, `points` wide and high, sharp at `pixelRatio` device pixels per point.
QPixmap symbolPixmap(Symbol symbol, int points, const QColor& color, qreal pixelRatio);

// The application's icon, `pixels` square: a white grid on a violet rounded square.
QImage appIconImage(int pixels);

}  // namespace pallimor
