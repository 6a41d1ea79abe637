#pragma once
// Test support: everything a feature is built from, in a temporary configuration folder,
// with the console lines collected and a plain loop standing in for the main thread. The
// queues run on the service's own threads, as in the program.

#include "core/main_thread.h"
#include "core/service_threads.h"
#include "features/feature.h"
#include "running_program.h"

#include <mutex>
#include <string>
#include <vector>

namespace pallimor::test {

class TestFeatureContext {
public:
    explicit TestFeatureContext(Options options = {}) : options_(std::move(options)) {}

    FeatureContext context() {
        return {options_,
                folder_.path() / ".pallimor",
                settings_,
                mainThread_,
                {threads_.network(), threads_.http(), gate_},
                threads_.workers(),
                [this](const std::string& line) {
                    std::lock_guard lock(mutex_);
                    lines_.push_back(line);
                },
                offers_};
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    const std::filesystem::path& folder() const { return folder_.path(); }
    PlainMainLoop& mainThread() { return mainThread_; }
    ServiceThreads& threads() { return threads_; }
    Offers& offers() { return offers_; }

private:
    Options options_;
    TempFolder folder_;
    Settings settings_{folder_.path() / "settings.json", [](const std::string&) {}};
    PlainMainLoop mainThread_;
    ServiceThreads threads_;
    Offers offers_;
    std::shared_ptr<ConnectionGate> gate_ = ConnectionGate::make(GateLimits{});
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace pallimor::test
