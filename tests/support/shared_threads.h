#pragma once
// Test support: the service's threads, made once for the whole test program as the
// program makes them once, for tests that build a feature's parts by hand.

#include "core/service_threads.h"

namespace pallimor::test {

inline ServiceThreads& sharedThreads() {
    static ServiceThreads threads;
    return threads;
}

}  // namespace pallimor::test
