#include "features/deck_actions/deck_actions_feature.h"

#include "features/deck_actions/deck_actions_routes.h"

namespace pallimor {

DeckActionsFeature::DeckActionsFeature(const FeatureContext& context, DeckActionsBackends backends)
    : offers_(context.offers), deck_(std::move(backends), outcomes_, context.workers, context.mainThread, context.say) {
    context.offers.offer<OutcomeLog>(outcomes_);
    context.offers.offer<DeckActions>(deck_);
}

void DeckActionsFeature::addRoutes(RouteTable& routes) {
    // Every feature is made by now, so now playing has offered its transport if it runs.
    deck_.useMedia(offers_.find<MediaControl>());
    addDeckActionRoutes(routes, deck_, outcomes_);
}

void DeckActionsFeature::start() { deck_.start(); }

void DeckActionsFeature::stop() { deck_.stop(); }

}  // namespace pallimor
