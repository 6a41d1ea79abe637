#pragma once
// Offered by the deck actions to the app catalogue: keys that are not applications (the
// volume, media, slides, the session lock, the user's own actions). They are listed, guarded
// and launched through the catalogue's own routes, as records with a name and a path.

#include <string>
#include <vector>

namespace pallimor {

struct ActionEntry {
    std::string name;
    std::string path;
    // A name in the icon theme; empty: the path is a desktop entry whose own icon is drawn.
    std::string themeIcon;
};

class DeckActions {
public:
    virtual ~DeckActions() = default;
    // In the order the chooser shows them. Safe from any thread, without waiting.
    virtual std::vector<ActionEntry> list() const = 0;
    virtual bool isKnown(const std::string& path) const = 0;
    // Queues the action and returns at once; its outcome goes to the outcome log.
    virtual void run(const std::string& path) = 0;
};

}  // namespace pallimor
