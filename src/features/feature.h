#pragma once
// The one shape every feature of the service has. Start-up builds the features in a list
// (FeatureList), each from the context and what the platform hands it; a feature offers
// what others may use and finds what it needs through `offers`. Then each adds its
// routes, they start in order and, when the service ends, stop in reverse order.

#include "core/console.h"
#include "core/main_thread.h"
#include "core/options.h"
#include "core/serial_queue.h"
#include "core/settings.h"
#include "core/worker_pool.h"
#include "features/offers/offers.h"
#include "http/connection_gate.h"

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <functional>

namespace pallimor {

class RouteTable;

// The network threads, the "http" queue that runs every request handler, and the gate
// every listener admits its connections through.
struct NetworkContext {
    boost::asio::io_context& io;
    SerialQueue& http;
    std::shared_ptr<ConnectionGate> gate;
    // Gives memory that the allocator keeps free back to the system, after a burst.
    std::function<void()> giveBackMemory = nullptr;
};

// What start-up hands every feature. All of it outlives the features.
struct FeatureContext {
    const Options& options;
    std::filesystem::path configDir;  // ~/.pallimor: the files the service makes
    Settings& settings;               // what the user may change
    MainThread& mainThread;
    NetworkContext network;
    WorkerPool& workers;              // for queues whose work may wait
    ConsoleLine say;                  // the one console sink
    Offers& offers;                   // what features offer one another
};

class Feature {
public:
    virtual ~Feature() = default;

    // Adds the feature's routes; called once, before any listener answers.
    virtual void addRoutes(RouteTable&) {}
    // Starts timers, listeners and background work; called once, on the main thread,
    // after every feature has added its routes.
    virtual void start() {}
    // Undoes start(): stops its queues (their work in flight ends first) and listeners.
    // Called once on the main thread when the service ends, in reverse order of start.
    virtual void stop() {}
};

}  // namespace pallimor
