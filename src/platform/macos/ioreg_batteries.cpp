/*
 * Turns the registry tool's property list into battery records. The tool source is given
 * addRegistryBatteries as its parser, which walks the top-level array and appends a record for
 * each device with a usable name and level. Unsuitable output adds nothing, and one malformed
 * device does not stop the rest.
 */
#include "platform/macos/ioreg_batteries.h"

#include "features/stats/battery_rules.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace pallimor {

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};

// Checks the node's type before reading it. The library returns its own allocated copy of the
// string, which must be released with free once it is in the std::string.
std::optional<std::string> stringValue(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* raw = nullptr;
    plist_get_string_val(node, &raw);
    if (!raw) return std::nullopt;
    std::string value(raw);
    std::free(raw);
    return value;
}

std::optional<int64_t> integerValue(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
    uint64_t raw = 0;
    plist_get_uint_val(node, &raw);
    // A stored value with all 64 bits set therefore comes back as -1.
    return static_cast<int64_t>(raw);  // the library keeps negative integers in two's complement
}

}  // namespace

void addRegistryBatteries(std::string_view output, BatteryList& list) {
    // The parser takes a 32-bit length; a longer output would be cut short by the cast below.
    if (output.empty() || output.size() > std::numeric_limits<uint32_t>::max()) return;
    plist_t parsed = nullptr;
    plist_from_memory(output.data(), static_cast<uint32_t>(output.size()), &parsed);
    // Owns the whole tree, so each return below frees it. The devices and values inside are
    // borrowed from it and must not be freed on their own.
    std::unique_ptr<void, PlistFree> root(parsed);
    if (!root || plist_get_node_type(parsed) != PLIST_ARRAY) return;

    for (uint32_t i = 0, n = plist_array_get_size(parsed); i < n; ++i) {
        plist_t device = plist_array_get_item(parsed, i);
        if (!device || plist_get_node_type(device) != PLIST_DICT) continue;
        auto product = stringValue(device, "Product");
        auto percent = integerValue(device, "BatteryPercent");
        // A product already in list.seen keeps its earlier record.
        if (!product || !percent || list.seen.contains(*product)) continue;
        list.append(*product, {{"name", shortName(*product)}, {"kind", knownKind(list, *product)}, {"level", *percent}, {"charging", false}});
    }
}

std::unique_ptr<BatterySource> registryBatteries(std::string tool, std::chrono::milliseconds timeout) {
    return std::make_unique<ToolBatteries>(ToolCommand{.program = std::move(tool), .arguments = {"-r", "-k", "BatteryPercent", "-a"}, .timeout = timeout},
                                           addRegistryBatteries);
}

}  // namespace pallimor
