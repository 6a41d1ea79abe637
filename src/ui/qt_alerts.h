#pragma once
// The two ways of putting an alert to the user: a modal message box brought to the
// front when there is a display, and console lines when there is none.

#include "core/console.h"
#include "ui/alerts.h"

namespace pallimor {

class QtAlerts final : public Alerts {
public:
    size_t ask(const Alert& alert) override;
};

// A console cannot ask: it prints the alert and takes the last button, the one that
// changes nothing.
class ConsoleAlerts final : public Alerts {
public:
    explicit ConsoleAlerts(ConsoleLine say) : say_(std::move(say)) {}
    size_t ask(const Alert& alert) override;

private:
    ConsoleLine say_;
};

// The alert when the HTTP port cannot be had or is lost.
Alert portInUseAlert(uint16_t port, const std::string& error);

}  // namespace pallimor
