#include "features/feature_list.h"

namespace pallimor {

FeatureList::~FeatureList() {
    stop();
    // Later features refer to earlier ones (the account to the secure link's files).
    while (!features_.empty()) features_.pop_back();
}

void FeatureList::addRoutes(RouteTable& routes) {
    for (auto& feature : features_) feature->addRoutes(routes);
}

void FeatureList::start() {
    started_ = true;
    for (auto& feature : features_) feature->start();
}

void FeatureList::stop() {
    if (!started_) return;
    started_ = false;
    for (auto it = features_.rbegin(); it != features_.rend(); ++it) (*it)->stop();
}

}  // namespace pallimor
