/*
 * Draws the tray panel with made-up account data into a PNG file, without showing a window.
 * renderDemoPanel sets the application's look, fills a model with the demo values, builds the
 * panel on it, paints it into an image and writes that out. demoPanelLink builds its link from the
 * same constants, so link and picture agree. A QApplication must exist before rendering, and its
 * style and palette stay changed afterwards.
 */
#include "ui/panel_snapshot.h"

#include "ui/tray_panel.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QStyleFactory>

namespace pallimor {

namespace {

constexpr uint16_t kDemoPort = 8045;
constexpr const char* kDemoCode = "x7kp2m9qhr4t";  // the form of an access code, and no one's
constexpr qreal kPixelRatio = 2;

AccountState demoAccount() {
    return {"alex@example.com", "mac-4k7p2q.quorvel.example", true, "Secure link ready"};
}

// The dark appearance; its window colour is the panel's backdrop.
QPalette darkPalette() {
    QPalette palette;
    // Alpha 217 of 255 makes the text about 85% opaque; the 64 used for placeholder and disabled
    // text is about 25%.
    const QColor window(50, 50, 50), text(255, 255, 255, 217), button(90, 90, 90);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(30, 30, 30));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Light, button.lighter(130));
    palette.setColor(QPalette::Midlight, button.lighter(115));
    palette.setColor(QPalette::Mid, button.darker(130));
    palette.setColor(QPalette::Dark, button.darker(160));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 64));
    // Must follow the calls above: setting a role without a group sets it for all groups and would
    // overwrite these.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(255, 255, 255, 64));
    return palette;
}

}  // namespace

std::string demoPanelLink() {
    const AccountState account = demoAccount();
    // The port comes out as 8045 + 2 = 8047. Reading the hostname unchecked relies on demoAccount
    // filling it in.
    return "https://" + *account.hostname + ":" + std::to_string(kDemoPort + 2) + "/#k=" + kDemoCode;
}

void renderDemoPanel(const std::string& file, TrayModel::Platform machine) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(darkPalette());

    // Only three members come from the real machine; the fixed LAN address keeps its own out of
    // the picture.
    TrayModel::Platform demo;
    demo.lanAddress = [] { return std::string("192.168.1.20"); };
    demo.speech = machine.speech;
    demo.loginItem = machine.loginItem;
    demo.installed = machine.installed;
    TrayModel model(kDemoPort, kDemoCode, QDir::tempPath().toStdString(), std::move(demo));
    model.setAccountState(demoAccount());

    TrayPanel panel(model, TrayPanel::Hint::none, {}, kPixelRatio);
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    // Polishing applies style and fonts, which can alter the size read next.
    panel.ensurePolished();
    const QSize points = panel.size();

    // A panel 300 points wide gives 600 pixels; an empty size gives a null image.
    QImage picture(points * kPixelRatio, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) return;
    picture.setDevicePixelRatio(kPixelRatio);
    // A new QImage holds uninitialised pixels, so the backdrop is painted first.
    picture.fill(panel.palette().color(QPalette::Window));
    panel.render(&picture);

    // Encoded in memory first, so a failed encoding never touches the file.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) return;
    // Written whole or not at all, so a failure leaves no half picture behind.
    QSaveFile out(QString::fromStdString(file));
    if (!out.open(QIODevice::WriteOnly) || out.write(png) != png.size()) return;
    out.commit();
}

}  // namespace pallimor
