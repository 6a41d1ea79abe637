#pragma once
// The service's features in start-up order: made one after another from the context,
// given their routes, started in order, stopped and destroyed in reverse order. A feature
// may use in its constructor what the features before it offer.

#include "features/feature.h"

#include <memory>
#include <utility>
#include <vector>

namespace pallimor {

class FeatureList {
public:
    explicit FeatureList(FeatureContext context) : context_(std::move(context)) {}
    // Stops what has not been stopped, then destroys the features last first.
    ~FeatureList();
    FeatureList(const FeatureList&) = delete;
    FeatureList& operator=(const FeatureList&) = delete;

    template <typename F, typename... Arguments>
    F& add(Arguments&&... arguments) {
        auto feature = std::make_unique<F>(context_, std::forward<Arguments>(arguments)...);
        F& added = *feature;
        features_.push_back(std::move(feature));
        return added;
    }

    void addRoutes(RouteTable& routes);
    void start();
    // Last first. A second call does nothing.
    void stop();

private:
    FeatureContext context_;
    std::vector<std::unique_ptr<Feature>> features_;
    bool started_ = false;
};

}  // namespace pallimor
