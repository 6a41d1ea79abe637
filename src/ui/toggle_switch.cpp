/*
 * Paints a checkable button as a switch, leaving clicks and the checked state to QAbstractButton.
 * Its colours and knob position are worked out from that state at each paint.
 */
#include "ui/toggle_switch.h"

#include <QPainter>

namespace pallimor {

ToggleSwitch::ToggleSwitch(const QColor& tint, QWidget* parent) : QAbstractButton(parent), tint_(tint) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize ToggleSwitch::sizeHint() const { return {32, 18}; }

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel off each side turns 32 × 18 into a 31 × 17 track.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor off = palette().color(QPalette::WindowText);
    off.setAlphaF(0.25);
    QColor fill = isChecked() ? tint_ : off;
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.45);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 4;
    // The knob is 13 wide, so its left edge sits at 2.5 when off and 16.5 when on.
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(isEnabled() ? QColor(Qt::white) : QColor(220, 220, 220));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace pallimor
