#pragma once
// The tray application: an icon in the desktop's system tray whose click shows the panel
// in a popup under it, and a window with the same panel, shown once to welcome a new
// user and whenever the program is launched again. On a desktop without a tray the
// window is the only way to the panel, so every launch shows it.

#include "core/settings.h"
#include "ui/tray_model.h"

#include <QSystemTrayIcon>

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace pallimor {

// Whether the desktop has a system tray to put the icon in.
bool trayAvailable();

class Tray {
public:
    struct Setup {
        uint16_t port;
        std::string accessCode;
        std::filesystem::path configDir;
        TrayModel::Platform platform;
        Settings& settings;  // holds "shownWelcomeWindow"
        bool trayIcon = true;  // false: the desktop has no tray to put the icon in
    };
    explicit Tray(Setup setup);
    ~Tray();
    Tray(const Tray&) = delete;

    // The first launch for this user opens the window; later ones start in the tray only,
    // or in the window again where there is no tray icon.
    void showAtLaunch();
    // Opens the window, or brings it forward; it is made once and centred only then.
    void showWindow();
    // The tray icon's click: opens the popup under it, or closes it. Only with a tray icon.
    void toggle();
    // Links the program was opened with: sign-in callbacks go to the account, others are
    // passed over; the window comes forward in every case.
    void openURLs(const std::vector<std::string>& urls);

private:
    void placePopover();
    void about();

    Settings& settings_;
    TrayModel model_;
    std::function<void()> quit_;
    AccountControl* account_;
    std::unique_ptr<QSystemTrayIcon> item_;  // null without a tray, and then so is the popup
    std::unique_ptr<QWidget> popover_;
    std::unique_ptr<QWidget> window_;
};

}  // namespace pallimor
