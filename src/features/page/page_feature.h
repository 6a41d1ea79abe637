#pragma once
// The phone's page and /info: what a phone needs before any other feature answers. /info
// tells whether the phone's camera is live, from what phone media offers.

#include "features/feature.h"

#include <filesystem>

namespace pallimor {

class PageFeature final : public Feature {
public:
    // `webRoot` holds index.html, the one file served.
    PageFeature(const FeatureContext& context, std::filesystem::path webRoot);

    void addRoutes(RouteTable& routes) override;

private:
    std::filesystem::path webRoot_;
    const Offers& offers_;
};

}  // namespace pallimor
