// The battery parsers read whatever the tools print; the list must always go out as JSON.
#include "platform/linux/upower_batteries.h"
#include "platform/macos/pmset_batteries.h"
#include "platform/macos/profiler_batteries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    pallimor::BatteryList list;
    pallimor::addProfilerBatteries(text, list);
    pallimor::addPmsetBatteries(text, list);
    pallimor::addUPowerBatteries(text, list);
    (void)list.records.dump();  // throws on text that is not UTF-8
    return 0;
}
