/*
 * Draws the symbols and the application icon as vector shapes in a square running from 0 to 1,
 * with y growing downwards. The callers scale the painter by the picture's pixel size, so one set
 * of coordinates serves every size and pen widths grow along with it.
 */
#include "ui/symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace pallimor {

namespace {

// Paints `symbol` into the unit square (the painter is scaled to the picture's size).
void paintSymbol(QPainter& painter, Symbol symbol, const QColor& color) {
    // Cases start with a fill and no outline; those that stroke switch the pen and brush
    // themselves, and switch back before filling again.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    QPen outline(color, 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (symbol) {
    case Symbol::grid:
        // Each square is 0.4 wide, covering 0.06 to 0.46 and 0.54 to 0.94, which leaves a gap of
        // 0.08.
        for (double x : {0.06, 0.54})
            for (double y : {0.06, 0.54}) painter.drawRoundedRect(QRectF(x, y, 0.4, 0.4), 0.09, 0.09);
        break;
    case Symbol::trayArrow: {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(outline);
        painter.drawRoundedRect(QRectF(0.08, 0.14, 0.84, 0.72), 0.12, 0.12);
        painter.drawLine(QPointF(0.08, 0.32), QPointF(0.92, 0.32));
        painter.drawLine(QPointF(0.5, 0.76), QPointF(0.5, 0.44));
        painter.drawPolyline(QPolygonF({QPointF(0.37, 0.56), QPointF(0.5, 0.44), QPointF(0.63, 0.56)}));
        break;
    }
    case Symbol::lock: {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, 0.1, Qt::SolidLine, Qt::FlatCap));
        QPainterPath shackle;
        shackle.moveTo(0.32, 0.48);
        shackle.lineTo(0.32, 0.32);
        // Starts at the left end of the ellipse (180°) and sweeps clockwise over the top to the
        // right end. The legs run down to 0.48, where the body, starting at 0.44, covers their
        // flat ends.
        shackle.arcTo(QRectF(0.32, 0.12, 0.36, 0.38), 180, -180);
        shackle.lineTo(0.68, 0.48);
        painter.drawPath(shackle);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(0.18, 0.44, 0.64, 0.48), 0.08, 0.08);
        break;
    }
    case Symbol::person: {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(outline);
        painter.drawEllipse(QRectF(0.06, 0.06, 0.88, 0.88));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(0.35, 0.22, 0.3, 0.3));
        QPainterPath body;
        // The shoulders reach down to 1.08, outside the square, so they are cut to a circle
        // starting at 0.1. That is the ring's inner edge: 0.06 plus half the 0.08 pen.
        body.addEllipse(QRectF(0.2, 0.58, 0.6, 0.5));
        QPainterPath inside;
        inside.addEllipse(QRectF(0.1, 0.1, 0.8, 0.8));
        painter.drawPath(body.intersected(inside));
        break;
    }
    case Symbol::waveform: {
        // Seven bars at steps of 0.13, each centred on 0.5: the last starts at 0.08 + 6 × 0.13 =
        // 0.86 and ends at 0.94.
        const double heights[] = {0.24, 0.5, 0.84, 0.6, 0.36, 0.7, 0.3};
        double x = 0.08;
        for (double h : heights) {
            painter.drawRoundedRect(QRectF(x, 0.5 - h / 2, 0.08, h), 0.04, 0.04);
            x += 0.13;
        }
        break;
    }
    }
}

}  // namespace

QPixmap symbolPixmap(Symbol symbol, int points, const QColor& color, qreal pixelRatio) {
    // 18 points at a ratio of 1.5 give 27 pixels.
    const int pixels = qRound(points * pixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels, pixels);
    paintSymbol(painter, symbol, color);
    painter.end();
    // Set only after painting, since a painter opened on a pixmap with a ratio would apply it on
    // top of the scale above.
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

QImage appIconImage(int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels, pixels);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(124, 58, 237));
    painter.drawRoundedRect(QRectF(0.04, 0.04, 0.92, 0.92), 0.22, 0.22);
    // Moves the unit square into the middle of the icon, from 0.24 to 0.76, so the grid's own
    // coordinates work unchanged.
    painter.translate(0.24, 0.24);
    painter.scale(0.52, 0.52);
    paintSymbol(painter, Symbol::grid, Qt::white);
    return image;
}

}  // namespace pallimor
