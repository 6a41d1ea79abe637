/*
 * Reads a written shortcut into X key names and lists the keys to press for it. parseShortcut()
 * splits the text at the plus signs, takes the last part as the key and the rest as modifiers, and
 * keysymNames() turns the result into a press order.
 */
#include "features/deck_actions/key_presser.h"

#include "core/text.h"

#include <map>

namespace pallimor {

namespace {

// Expects lower case; an empty result means the name is not a modifier.
std::string modifierName(const std::string& lower) {
    static const std::map<std::string, std::string> names{
        {"ctrl", "Control"}, {"control", "Control"}, {"alt", "Alt"},     {"shift", "Shift"},
        {"super", "Super"},  {"meta", "Super"},      {"win", "Super"},   {"cmd", "Super"}};
    auto it = names.find(lower);
    return it == names.end() ? std::string() : it->second;
}

// The names people write for keys whose X name is spelled otherwise.
std::string keyName(const std::string& key) {
    static const std::map<std::string, std::string> aliases{
        {"esc", "Escape"},      {"escape", "Escape"},   {"enter", "Return"},    {"return", "Return"},
        {"space", "space"},     {"tab", "Tab"},         {"pagedown", "Page_Down"}, {"pgdn", "Page_Down"},
        {"pageup", "Page_Up"},  {"pgup", "Page_Up"},    {"up", "Up"},           {"down", "Down"},
        {"left", "Left"},       {"right", "Right"},     {"home", "Home"},       {"end", "End"},
        {"delete", "Delete"},   {"del", "Delete"},      {"backspace", "BackSpace"}, {"insert", "Insert"},
        {"print", "Print"}};
    std::string lower = toLower(key);
    if (auto it = aliases.find(lower); it != aliases.end()) return it->second;
    // One letter stands for its key, whatever its case: Shift is written when it is meant.
    if (key.size() == 1) return lower;
    // Function keys in either case: "f5" becomes "F5", while "find" has other characters after the
    // f and goes on unchanged.
    if (lower.size() >= 2 && lower[0] == 'f' && lower.find_first_not_of("0123456789", 1) == std::string::npos)
        return "F" + lower.substr(1);
    // X key names are case-sensitive, so a name not known here keeps the spelling it was given.
    return key;
}

}  // namespace

Result<Shortcut> parseShortcut(std::string_view text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        // A plus with nothing gathered before it is taken as text, so "Ctrl++" gives the parts
        // "Ctrl" and "+".
        if (c == '+' && !part.empty()) {
            parts.push_back(trimmed(part));
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(trimmed(part));
    // Catches an empty text and one that ends after a modifier, such as "Ctrl+".
    if (parts.back().empty()) return Error{"no key in the shortcut \"" + std::string(text) + "\""};
    Shortcut shortcut;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string name = modifierName(toLower(parts[i]));
        if (name.empty()) return Error{"unknown modifier \"" + parts[i] + "\" in \"" + std::string(text) + "\""};
        shortcut.modifiers.push_back(name);
    }
    // Unlike modifiers, the key is not checked here; a name that does not exist shows up only when
    // it is pressed.
    shortcut.key = keyName(parts.back());
    return shortcut;
}

std::vector<std::string> keysymNames(const Shortcut& keys) {
    std::vector<std::string> names;
    // "Ctrl+Alt+T" ends up as Control_L, Alt_L, t.
    for (const auto& modifier : keys.modifiers) names.push_back(modifier + "_L");  // Control_L, Alt_L, Shift_L, Super_L
    names.push_back(keys.key);
    return names;
}

}  // namespace pallimor
