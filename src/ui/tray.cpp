/*
 * Puts one TrayModel behind two top-levels, a popup under the tray icon and an ordinary window,
 * each holding a TrayPanel of its own. The constructor makes the icon and popup only when there is
 * a tray; the window is made the first time it is asked for. Opening either one refreshes the
 * model first, and the panels redraw themselves as its observers, so sizes are settled before
 * anything is placed.
 */
#include "ui/tray.h"

#include "ui/symbols.h"
#include "ui/tray_panel.h"

#include "pallimor_version.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

namespace pallimor {

namespace {

// The settings key is stored per user: under another name, everyone would be welcomed again.
constexpr const char* kShownWelcome = "shownWelcomeWindow";
constexpr const char* kTitle = "Quorvel Vazo";

// Each size is drawn on its own, so small icons are not scaled down from a large one.
QIcon appIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(appIconImage(size)));
    return icon;
}

// A top-level holding one panel, sized to it.
std::unique_ptr<QWidget> holder(Qt::WindowFlags flags, TrayPanel* panel) {
    auto widget = std::make_unique<QWidget>(nullptr, flags);
    auto* layout = new QVBoxLayout(widget.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // follows the panel's height
    // Adding the panel to the layout makes the widget its parent, so it is destroyed with the
    // holder.
    layout->addWidget(panel);
    return widget;
}

}  // namespace

bool trayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

// The platform is copied into the model, not moved, because quit_ and account_ are read from it
// afterwards.
Tray::Tray(Setup setup)
    : settings_(setup.settings),
      model_(setup.port, std::move(setup.accessCode), std::move(setup.configDir), setup.platform),
      quit_(setup.platform.quit),
      account_(setup.platform.account) {
    QApplication::setWindowIcon(appIcon());
    if (!setup.trayIcon) return;
    TrayPanel::Actions actions{[this] { about(); }, quit_};
    popover_ = holder(Qt::Popup | Qt::FramelessWindowHint,
                      new TrayPanel(model_, TrayPanel::Hint::none, actions, qApp->devicePixelRatio()));
    // A click outside closes the popup and goes no further, so a click on the icon while
    // the popup is open only closes it.
    popover_->setAttribute(Qt::WA_NoMouseReplay);
    // A hairline edge, so the popup stands out on a desktop of the panel's own colour.
    popover_->layout()->setContentsMargins(1, 1, 1, 1);
    // The panel fills its own background, so this colour shows only in the one-pixel margin.
    popover_->setAutoFillBackground(true);
    popover_->setBackgroundRole(QPalette::Mid);

    item_ = std::make_unique<QSystemTrayIcon>(appIcon());
    item_->setToolTip(QString::fromUtf8(kTitle));
    QObject::connect(item_.get(), &QSystemTrayIcon::activated, item_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) toggle();
                     });
    item_->show();
}

// Members are destroyed in reverse order of declaration: the window and popup go before model_,
// which their panels still call to end their observers.
Tray::~Tray() = default;

void Tray::showAtLaunch() {
    const bool welcomed = settings_.flag(kShownWelcome);
    if (!welcomed) settings_.setFlag(kShownWelcome, true);
    if (!welcomed || !item_) showWindow();
}

void Tray::showWindow() {
    if (popover_) popover_->hide();
    model_.refresh();
    if (!window_) {
        TrayPanel::Actions actions{[this] { about(); }, quit_};
        const auto hint = item_ ? TrayPanel::Hint::trayIcon : TrayPanel::Hint::launchAgain;
        window_ = holder(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint,
                         new TrayPanel(model_, hint, actions, qApp->devicePixelRatio()));
        window_->setWindowTitle(QString::fromUtf8(kTitle));
        window_->adjustSize();
        // Centred once; after that it stays where the user left it.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            window_->move(screen->availableGeometry().center() - window_->rect().center());
    }
    // Also restores a window the user has minimised.
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

void Tray::toggle() {
    if (!popover_) return;
    if (popover_->isVisible()) {
        popover_->hide();
        return;
    }
    // Refreshing may change the panel's height, and the placement depends on it, so this comes
    // first.
    model_.refresh();
    placePopover();
    popover_->show();
    popover_->raise();
    popover_->activateWindow();
}

void Tray::openURLs(const std::vector<std::string>& urls) {
    for (const auto& url : urls)
        if (account_ && isCallbackLink(url)) account_->handle(url);
    showWindow();
}

// Under the icon, centred on it, kept on its screen; above it when the tray is at the bottom.
void Tray::placePopover() {
    popover_->adjustSize();
    QRect icon = item_->geometry();
    // Where the desktop does not tell the icon's place, the pointer stands in for it.
    if (!icon.isValid()) icon = QRect(QCursor::pos(), QSize(1, 1));
    QScreen* screen = QGuiApplication::screenAt(icon.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 4096, 4096);
    const QSize size = popover_->size();
    int x = icon.center().x() - size.width() / 2;
    int y = icon.bottom() + 4;
    // With room from 0 to 1039, an icon from 1044 to 1075 and a popup 500 high, y starts at 1079
    // and would end at 1579; 540 fits above, and the clamp below makes it 539.
    if (y + size.height() > room.bottom() && icon.top() - 4 - size.height() >= room.top()) y = icon.top() - 4 - size.height();
    // The inner max keeps the upper bound from falling below the lower, which std::clamp requires;
    // a popup larger than the room starts at its left or top edge.
    x = std::clamp(x, room.left(), std::max(room.left(), room.right() - size.width()));
    y = std::clamp(y, room.top(), std::max(room.top(), room.bottom() - size.height()));
    popover_->move(x, y);
}

void Tray::about() {
    if (popover_) popover_->hide();
    QMessageBox::about(window_ && window_->isVisible() ? window_.get() : nullptr, QStringLiteral("About Quorvel Vazo"),
                       QStringLiteral("<b>Quorvel Vazo</b><br>Version " PALLIMOR_VERSION
                                      "<br><br>Turns an old phone or tablet on the same Wi-Fi into a touch control "
                                      "panel for this computer."));
}

}  // namespace pallimor
