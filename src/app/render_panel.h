#pragma once

#include <string>

namespace pallimor {

// --render-panel: draws the demo panel into the PNG file `path` off screen, whatever the
// display, and touches nothing else. The caller exits 0 whatever happened.
void renderPanel(const std::string& path);

}  // namespace pallimor
