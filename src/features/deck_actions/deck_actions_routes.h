#pragma once
// GET /actions and GET /outcomes.

#include "http/routes.h"

namespace pallimor {

class ActionDeck;
class RecentOutcomes;

// Both read state kept in memory on the route table's queue; nothing waits.
void addDeckActionRoutes(RouteTable& routes, const ActionDeck& deck, const RecentOutcomes& outcomes);

}  // namespace pallimor
