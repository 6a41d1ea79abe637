#pragma once
// GET/POST /launcher, GET /icon and POST /launch.

#include "core/main_thread.h"
#include "http/routes.h"

namespace pallimor {

class AppsFeature;

// Icons are drawn and apps launched on `mainThread`; the rest reads the cached catalogue
// on the route table's queue.
void addAppRoutes(RouteTable& routes, AppsFeature& apps, MainThread& mainThread);

}  // namespace pallimor
