#include "ui/qt_main_thread.h"

#include <QApplication>
#include <QMetaObject>

#include <clocale>
#include <cstdlib>

namespace pallimor {

const char* qtPlatformFor(const char* qpaPlatform, const char* display, const char* waylandDisplay) {
    if (qpaPlatform && *qpaPlatform) return "";
    if (waylandDisplay && *waylandDisplay) return "wayland;xcb;offscreen";
    if (display && *display) return "xcb;offscreen";
    return "offscreen";
}

QtMainThread::QtMainThread(Screen screen) {
    // The platform goes on the toolkit's command line rather than into the environment,
    // which every application launched from here inherits.
    platform_ = screen == Screen::offscreen
                    ? "offscreen"
                    : qtPlatformFor(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
    argv_[argc_++] = name_;
    if (!platform_.empty()) {
        argv_[argc_++] = option_;
        argv_[argc_++] = platform_.data();
    }
    argv_[argc_] = nullptr;
    app_ = std::make_unique<QApplication>(argc_, argv_);
    // The tray keeps the service running when its window is closed.
    QApplication::setQuitOnLastWindowClosed(false);
    // The toolkit adopts the user's locale for everything; numbers printed by the rest of
    // the program (JSON, console lines) must keep a decimal point.
    std::setlocale(LC_NUMERIC, "C");
}

QtMainThread::~QtMainThread() = default;

void QtMainThread::post(std::function<void()> work) {
    QMetaObject::invokeMethod(app_.get(), std::move(work), Qt::QueuedConnection);
}

int QtMainThread::run() { return app_->exec(); }

void QtMainThread::quit(int code) {
    post([code] { QCoreApplication::exit(code); });
}

bool QtMainThread::hasDisplay() const { return QGuiApplication::platformName() != QStringLiteral("offscreen"); }

}  // namespace pallimor
