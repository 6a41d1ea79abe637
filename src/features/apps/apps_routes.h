#pragma once
// GET/POST /launcher, GET /icon and POST /launch.

#include "core/main_thread.h"
#include "features/apps/apps.h"
#include "features/apps/launcher.h"
#include "http/routes.h"

namespace pallimor {

// Icons are drawn and apps launched on `mainThread`; everything else runs on the
// route table's queue.
void addAppRoutes(RouteTable& routes, Apps& apps, const Launcher& launcher, MainThread& mainThread);

}  // namespace pallimor
