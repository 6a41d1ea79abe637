#include "app/render_panel.h"

#include "platform/backends.h"
#include "ui/panel_snapshot.h"
#include "ui/qt_main_thread.h"

namespace pallimor {

namespace {

// The speech row as the running service would show it, without loading the engine: the
// model being there is what makes recognition available.
class InstalledSpeechModel final : public SpeechAccess {
public:
    SpeechPermission permission() const override {
        return speechModelInstalled(SystemPaths{}) ? SpeechPermission::authorised : SpeechPermission::restricted;
    }
    void authorize() override {}
    void setOnDecided(std::function<void()>) override {}
};

}  // namespace

void renderPanel(const std::string& path) {
    QtMainThread toolkit(QtMainThread::Screen::offscreen);
    Desktop desktop = desktopForThisProgram();
    InstalledSpeechModel speech;
    TrayModel::Platform machine;
    machine.speech = &speech;
    machine.loginItem = desktop.loginItem.get();
    machine.installed = desktop.installed;
    renderDemoPanel(path, std::move(machine));
}

}  // namespace pallimor
