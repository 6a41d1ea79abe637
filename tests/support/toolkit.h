#pragma once
// Test support: the desktop toolkit's application object, made once on the test
// program's main thread (the thread gtest runs tests on) and kept until exit.

#include "ui/qt_main_thread.h"

namespace pallimor::test {

inline QtMainThread& toolkitMainThread() {
    static QtMainThread* mainThread = new QtMainThread();
    return *mainThread;
}

}  // namespace pallimor::test
