#include "ui/qt_alerts.h"

#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace pallimor {

size_t QtAlerts::ask(const Alert& alert) {
    // The headline in bold above the informative text, as alerts have it.
    QMessageBox box(alert.critical ? QMessageBox::Critical : QMessageBox::Warning, QStringLiteral("Quorvel Vazo"),
                    QStringLiteral("<b>%1</b>").arg(QString::fromStdString(alert.message).toHtmlEscaped()));
    box.setTextFormat(Qt::RichText);
    box.setInformativeText(QString::fromStdString(alert.informative));
    std::vector<QPushButton*> buttons;
    for (const auto& title : alert.buttons) {
        // The first button answers Return; a later one Escape, when there is one.
        buttons.push_back(box.addButton(QString::fromStdString(title),
                                        buttons.empty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
    if (!buttons.empty()) box.setDefaultButton(buttons.front());
    // Brought to the front: the user may be looking at any other window.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return i;
    return buttons.empty() ? 0 : buttons.size() - 1;  // closed without a choice: the last, safe one
}

size_t ConsoleAlerts::ask(const Alert& alert) {
    say_(alert.message);
    if (!alert.informative.empty()) say_(alert.informative);
    return alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
}

Alert portInUseAlert(uint16_t port, const std::string& error) {
    return {"Quorvel Vazo can't use port " + std::to_string(port),
            "Another copy may already be running (for example the older command-line version). Quit it and open "
            "Quorvel Vazo again.\n\n" + error,
            {"Quit"},
            true};
}

}  // namespace pallimor
