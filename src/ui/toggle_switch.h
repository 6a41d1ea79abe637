#pragma once
// An on/off switch: a rounded track with a knob, in the panel's tint when on.

#include <QAbstractButton>

namespace pallimor {

class ToggleSwitch final : public QAbstractButton {
public:
    ToggleSwitch(const QColor& tint, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor tint_;
};

}  // namespace pallimor
