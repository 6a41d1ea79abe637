/*
 * Counts the units that parts of the service hold and calls the give-back function once a burst
 * has died down. Each Hold adds its units when made and subtracts them when released, and press()
 * marks that a burst is on. The release that brings the total down to the quiet level clears the
 * mark.
 */
#include "core/memory_pressure.h"

#include <utility>

namespace pallimor {

MemoryPressure::Hold::Hold(Hold&& other) noexcept
    : owner_(std::move(other.owner_)), units_(std::exchange(other.units_, 0)) {}

MemoryPressure::Hold& MemoryPressure::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::move(other.owner_);
        units_ = std::exchange(other.units_, 0);
    }
    return *this;
}

MemoryPressure::Hold::~Hold() { release(); }

void MemoryPressure::Hold::release() {
    // Moving the owner out first makes a second release do nothing, and keeps the owner alive
    // until the call returns.
    if (auto owner = std::move(owner_)) owner->release(std::exchange(units_, 0));
}

std::shared_ptr<MemoryPressure> MemoryPressure::make(size_t quiet, GiveBack giveBack) {
    return std::make_shared<MemoryPressure>(quiet, std::move(giveBack));
}

MemoryPressure::MemoryPressure(size_t quiet, GiveBack giveBack) : quiet_(quiet), giveBack_(std::move(giveBack)) {}

MemoryPressure::Hold MemoryPressure::hold(size_t units) {
    std::lock_guard lock(mutex_);
    held_ += units;
    // shared_from_this needs the object to be owned by a shared_ptr, as make() arranges.
    return Hold(shared_from_this(), units);
}

void MemoryPressure::press() {
    std::lock_guard lock(mutex_);
    pressed_ = true;
}

size_t MemoryPressure::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

void MemoryPressure::release(size_t units) {
    {
        std::lock_guard lock(mutex_);
        held_ -= units;
        // With quiet at 10 and 30 held after a press, releasing 15 leaves 15 and does nothing;
        // releasing 5 more leaves 10 and gives memory back.
        if (!pressed_ || held_ > quiet_) return;
        pressed_ = false;
    }
    // Called after the lock is dropped, so a slow give-back does not block other holders.
    if (giveBack_) giveBack_();
}

}  // namespace pallimor
