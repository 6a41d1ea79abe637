/*
 * String rules that keep no state between calls, so a device gets the same answer whichever source
 * asks. Names are matched by substring or by bytes, and where several rules could apply the order
 * of the checks decides.
 */
#include "features/stats/battery_rules.h"

#include "core/text.h"


namespace pallimor {

namespace {

void eraseAll(std::string& text, std::string_view what) {
    // `what` must not be empty: find would then match at the same place forever.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<int> pct(const std::string& key, const nlohmann::json& properties) {
    if (!properties.is_object()) return std::nullopt;
    auto found = properties.find(key);
    if (found == properties.end() || !found->is_string()) return std::nullopt;
    std::string text = found->get<std::string>();
    // The sign goes together with its space first; removing "%" alone would turn "85 %" into "85 "
    // and leave the space for parseInteger.
    eraseAll(text, " %");
    eraseAll(text, "%");
    return parseInteger<int>(text);
}

std::string deviceKind(std::string_view name, std::optional<std::string_view> minorType) {
    // Type and name are searched as one text, so either can settle the kind and the earlier check
    // wins: type "Headset" with name "Mouse Buds" gives "mouse".
    std::string text = toLower(std::string(minorType.value_or("")) + " " + std::string(name));
    auto has = [&](std::string_view word) { return text.find(word) != std::string::npos; };
    if (has("mouse")) return "mouse";
    if (has("trackpad")) return "trackpad";
    for (std::string_view word : {"headphone", "headset", "airpods", "buds", "speaker"})
        if (has(word)) return "headphones";
    return "keyboard";
}

std::string shortName(std::string_view name) {
    // The prefix is the first word when it ends in an apostrophe (ASCII or U+2019),
    // optionally followed by "s", with at least one character before the apostrophe.
    size_t wordEnd = 0;
    while (wordEnd < name.size() && !isSpace(name[wordEnd])) ++wordEnd;
    // An empty name, one that starts with whitespace and a single word such as "Anna's" are all
    // returned whole.
    if (wordEnd == 0 || wordEnd == name.size()) return std::string(name);
    std::string_view word = name.substr(0, wordEnd);
    auto endsWithApostrophe = [](std::string_view w) {
        for (std::string_view mark : {std::string_view("'"), std::string_view("\u2019")})
            if (w.size() > mark.size() && w.ends_with(mark)) return true;
        return false;
    };
    // "James'" passes the first test; "Anna's" passes the second, once its "s" is taken off. A
    // bare "'s" passes neither, as nothing stands before the mark.
    bool prefix = endsWithApostrophe(word) || (word.ends_with('s') && endsWithApostrophe(word.substr(0, word.size() - 1)));
    if (!prefix) return std::string(name);
    size_t rest = wordEnd;
    while (rest < name.size() && isSpace(name[rest])) ++rest;
    return std::string(name.substr(rest));
}

}  // namespace pallimor
