#pragma once
// Test support: the stand-in UPower (tests/support/upower_service.py) on the bus in
// DBUS_SYSTEM_BUS_ADDRESS, driven one command at a time; each returns once carried out.

#include "session_bus.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace pallimor::test {

class StandInUPower {
public:
    StandInUPower() {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        process_.emplace(std::vector<std::string>{"/usr/bin/python3", PALLIMOR_SOURCE_DIR "/tests/support/upower_service.py"},
                         out[1], in[0]);
        close(out[1]);
        close(in[0]);
        output_ = out[0];
        input_ = in[1];
        expect("ready");
    }
    ~StandInUPower() {
        close(input_);
        close(output_);
    }
    StandInUPower(const StandInUPower&) = delete;

    // A device under /org/freedesktop/UPower/devices/`name` with UPower's property names.
    void add(const std::string& name, const nlohmann::json& properties) { run({{"add", name}, {"properties", properties}}); }
    void set(const std::string& name, const nlohmann::json& properties) { run({{"set", name}, {"properties", properties}}); }
    void remove(const std::string& name) { run({{"remove", name}}); }
    // The same change and the device's removal, signalled from another connection.
    void forge(const std::string& name, const nlohmann::json& properties) { run({{"forge", name}, {"properties", properties}}); }

private:
    void run(const nlohmann::json& command) {
        const std::string line = command.dump() + "\n";
        if (write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("stand-in UPower gone");
        expect("done");
    }
    void expect(const std::string& word) {
        std::string line;
        char c;
        while (read(output_, &c, 1) == 1 && c != '\n') line += c;
        if (line != word) throw std::runtime_error("stand-in UPower said \"" + line + "\", not " + word);
    }

    std::optional<ChildProcess> process_;
    int output_ = -1, input_ = -1;
};

}  // namespace pallimor::test
