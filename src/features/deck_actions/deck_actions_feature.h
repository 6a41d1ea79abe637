#pragma once
// The deck's actions and the outcomes of the phone's taps: GET /actions (each action's kind
// and state) and GET /outcomes. The actions reach the catalogue through the DeckActions
// offer; launches, actions, "Open notes" and "Open player" report through OutcomeLog.

#include "features/deck_actions/action_deck.h"
#include "features/deck_actions/recent_outcomes.h"
#include "features/feature.h"

namespace pallimor {

class DeckActionsFeature final : public Feature {
public:
    DeckActionsFeature(const FeatureContext& context, DeckActionsBackends backends);

    void addRoutes(RouteTable& routes) override;
    // Reads the user's actions and follows their folder.
    void start() override;
    void stop() override;

private:
    Offers& offers_;
    RecentOutcomes outcomes_;
    ActionDeck deck_;
};

}  // namespace pallimor
