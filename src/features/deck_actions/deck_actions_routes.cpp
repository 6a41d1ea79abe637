/*
 * Answers the two GET routes with JSON built afresh for each request. The handlers keep references
 * to the deck and the outcomes, so both must outlive the route table's use of them.
 */
#include "features/deck_actions/deck_actions_routes.h"

#include "features/deck_actions/action_deck.h"
#include "features/deck_actions/recent_outcomes.h"

namespace pallimor {

void addDeckActionRoutes(RouteTable& routes, const ActionDeck& deck, const RecentOutcomes& outcomes) {
    using Connection = std::shared_ptr<HTTPConnection>;
    routes.add("GET", "/actions", [&deck](const HTTPRequest&, const Connection& connection) {
        connection->respondJSON(deck.describe());
    });
    routes.add("GET", "/outcomes", [&outcomes](const HTTPRequest&, const Connection& connection) {
        connection->respondJSON(outcomes.toJSON());
    });
}

}  // namespace pallimor
