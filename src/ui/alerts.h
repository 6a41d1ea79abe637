#pragma once
// Questions put to the user in a modal alert. The tray answers through Qt's message
// boxes; a console cannot ask, and tests answer for the user.

#include <cstddef>
#include <string>
#include <vector>

namespace pallimor {

struct Alert {
    std::string message;      // the alert's headline
    std::string informative;  // the text under it
    std::vector<std::string> buttons;  // in order; the first is the default
    bool critical = false;
};

class Alerts {
public:
    virtual ~Alerts() = default;
    // Shows the alert until it is answered; gives the index of the chosen button.
    virtual size_t ask(const Alert& alert) = 0;
};

}  // namespace pallimor
