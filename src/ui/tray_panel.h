#pragma once
// The tray's one screen: whether the service is reachable, the QR code that pairs a
// phone, the link buttons, the account, voice notes, the login switch and the commands.
// The tray's popup, its window and the snapshot renderer all show this panel; it reads
// everything from the model and redraws on each of the model's notifications.

#include "ui/tray_model.h"

#include <QColor>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace pallimor {

class QrView;
class StatusDot;
class ToggleSwitch;

class TrayPanel final : public QWidget {
public:
    static constexpr QColor violet{124, 58, 237};  // the tint of every control
    static constexpr QColor cyan{34, 211, 238};    // the status dot while reachable
    static constexpr int fixedWidth = 300;

    struct Actions {
        std::function<void()> about;
        std::function<void()> quit;
    };

    // The window's hint row: where the app lives on once the window is closed. The popup
    // and the snapshot have none.
    enum class Hint { none, trayIcon, launchAgain };

    // Pictures are drawn for `pixelRatio` device pixels per point.
    TrayPanel(TrayModel& model, Hint hint, Actions actions, qreal pixelRatio, QWidget* parent = nullptr);
    ~TrayPanel() override;

private:
    void redraw();
    void fitHeight();
    void copyLink();
    QWidget* header();
    QWidget* hintRow();
    QWidget* pairing();
    QWidget* linkButtons();
    QWidget* account();
    QWidget* speechRow();
    QWidget* loginRow();
    QWidget* commands();

    TrayModel& model_;
    Hint hint_;
    Actions actions_;
    qreal pixelRatio_;
    int observer_ = -1;
    bool copied_ = false;

    StatusDot* dot_ = nullptr;
    QLabel* status_ = nullptr;
    QrView* qr_ = nullptr;
    QWidget* scanTexts_ = nullptr;
    QLabel* noWifi_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* open_ = nullptr;
    QWidget* accountBlock_ = nullptr;
    QLabel* accountIcon_ = nullptr;
    QLabel* accountTitle_ = nullptr;
    QPushButton* accountButton_ = nullptr;
    QLabel* accountCaption_ = nullptr;
    QLabel* speechAllowed_ = nullptr;
    QPushButton* speechButton_ = nullptr;
    QWidget* login_ = nullptr;
    ToggleSwitch* loginSwitch_ = nullptr;
};

}  // namespace pallimor
