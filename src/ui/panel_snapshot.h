#pragma once
// A picture of the tray's panel with demonstration values, drawn off screen: no service,
// no real access code, nothing shown.

#include "ui/tray_model.h"

#include <string>

namespace pallimor {

// Draws the demo panel in the dark appearance at twice the pixel density and writes it
// to `file` as PNG, replacing any file there. Reports nothing: a failure leaves no file.
// `machine` supplies what is read from this computer (speech readiness, the login item);
// its address and actions are replaced by the demo's. Needs the toolkit's application.
void renderDemoPanel(const std::string& file, TrayModel::Platform machine);

// The demo's link, as its QR code carries it.
std::string demoPanelLink();

}  // namespace pallimor
