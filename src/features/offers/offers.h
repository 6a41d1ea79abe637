#pragma once
// What features offer one another. A feature offers an interface of its own (declared in
// this folder) in its constructor, and finds what it needs from others when it adds its
// routes or starts, or in its constructor when the feature it needs is made before it in
// start-up's list. Start-up connects nothing by hand: the list of features is the wiring.
//
// Offers are made on the main thread during start-up only; after that the registry is
// read-only and may be read from any thread. An offered object lives as long as the
// feature that offered it, and features are destroyed only after all of them stopped.

#include <typeindex>
#include <unordered_map>

namespace pallimor {

class Offers {
public:
    template <typename Interface>
    void offer(Interface& service) {
        services_[std::type_index(typeid(Interface))] = &service;
    }
    // Null when no feature offers it (a feature left out, or a test that builds one alone).
    template <typename Interface>
    Interface* find() const {
        auto it = services_.find(std::type_index(typeid(Interface)));
        return it == services_.end() ? nullptr : static_cast<Interface*>(it->second);
    }

private:
    std::unordered_map<std::type_index, void*> services_;
};

}  // namespace pallimor
