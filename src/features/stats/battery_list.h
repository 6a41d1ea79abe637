#pragma once
// The working state of one battery survey. The sources run in a fixed order over one
// list; each adds the records it can and skips devices an earlier source named.

#include <nlohmann/json.hpp>

#include <map>
#include <stop_token>
#include <set>
#include <string>

namespace pallimor {

struct BatteryList {
    // {"name", "kind", "level", "charging"[, "case"]} in their final order.
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    std::set<std::string> seen;                 // full device names that have a record
    std::map<std::string, std::string> kinds;   // full device name -> kind, from the profiler
    std::stop_token stop;                       // ends the survey's tools early when the service stops

    // Appends the record and marks the device seen; a name that is not UTF-8 is dropped,
    // since the list goes out as JSON.
    void append(const std::string& fullName, nlohmann::ordered_json record);
};

// The kind for a device of a later source: the profiler's when it named the device.
std::string knownKind(const BatteryList& list, const std::string& fullName);

}  // namespace pallimor
