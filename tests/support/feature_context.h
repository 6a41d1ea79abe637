#pragma once
// Test support: everything a feature is built from, in a temporary configuration folder,
// with the console lines collected and a plain loop standing in for the main thread.

#include "core/io_pool.h"
#include "core/main_thread.h"
#include "features/feature.h"
#include "running_program.h"

#include <mutex>
#include <string>
#include <vector>

namespace pallimor::test {

class TestFeatureContext {
public:
    explicit TestFeatureContext(Options options = {}) : options_(std::move(options)) {}
    // The network threads end first, so no work of theirs outlives what it refers to.
    ~TestFeatureContext() { pool_.stop(); }

    FeatureContext context() {
        return {options_, folder_.path() / ".pallimor", settings_, mainThread_, {pool_.context(), http_, gate_},
                [this](const std::string& line) {
                    std::lock_guard lock(mutex_);
                    lines_.push_back(line);
                }};
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    const std::filesystem::path& folder() const { return folder_.path(); }
    PlainMainLoop& mainThread() { return mainThread_; }

private:
    Options options_;
    TempFolder folder_;
    Settings settings_{folder_.path() / "settings.json"};
    PlainMainLoop mainThread_;
    IoPool pool_{"net", 1};
    SerialQueue http_{"http", pool_.context()};
    std::shared_ptr<ConnectionGate> gate_ = ConnectionGate::make(GateLimits{});
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace pallimor::test
