#include "app/render_panel.h"

#include "platform/linux/autostart_entry.h"
#include "platform/linux/installed_program.h"
#include "platform/linux/qt_main_thread.h"
#include "ui/panel_snapshot.h"

namespace pallimor {

void renderPanel(const std::string& path) {
    QtMainThread toolkit(QtMainThread::Screen::offscreen);
    const auto program = runningExecutable();
    AutostartEntry loginItem(defaultAutostartFile(), program);
    ZevoModel::Platform machine;
    machine.loginItem = &loginItem;
    machine.installed = installedProgram(program).has_value();
    renderDemoPanel(path, std::move(machine));
}

}  // namespace pallimor
