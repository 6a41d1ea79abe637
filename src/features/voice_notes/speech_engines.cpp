/*
 * Keeps a fixed set of slots, each with its own queue and room for one engine, and lends the
 * engines out. A slot goes from empty through loading to idle or lent, and from idle back to empty
 * once its engine has gone unused long enough. Borrowers who find no idle or empty slot wait in
 * order. One mutex guards the slots' states and the waiting list; loading and the borrowers'
 * callbacks run without it.
 */
#include "features/voice_notes/speech_engines.h"

#include "core/free_memory.h"

#include <algorithm>

namespace pallimor {

SpeechEngines::SpeechEngines(SpeechRecogniserFactory factory, std::function<bool()> modelReadable,
                             WorkerPool& workers, SpeechEngineLimits limits)
    : factory_(std::move(factory)),
      modelReadable_(std::move(modelReadable)),
      limits_(limits),
      releasing_("speech", workers) {
    // There is at least one slot, even when `most` is 0. The vector does not change after this, so
    // queued work can hold a pointer to its slot.
    for (unsigned i = 0; i < std::max(1u, limits_.most); ++i) slots_.push_back(std::make_unique<Slot>(workers));
    releaseTimer_ = std::make_unique<boost::asio::steady_timer>(releasing_.executor());
}

SpeechEngines::~SpeechEngines() { stop(); }

bool SpeechEngines::modelReadable() const { return modelReadable_ ? modelReadable_() : true; }

unsigned SpeechEngines::loaded() const {
    std::lock_guard lock(mutex_);
    return unsigned(std::count_if(slots_.begin(), slots_.end(), [](const auto& slot) {
        return slot->state == Slot::State::idle || slot->state == Slot::State::lent;
    }));
}

void SpeechEngines::prepare() {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    for (auto& slot : slots_)
        if (slot->state != Slot::State::empty) return;
    Slot& slot = *slots_.front();
    slot.state = Slot::State::loading;
    slot.queue.post([this, &slot] { load(slot, nullptr); });
}

void SpeechEngines::borrow(Lent lent) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    for (auto& slot : slots_)
        if (slot->state == Slot::State::idle) return lend(*slot, std::move(lent));
    for (auto& slot : slots_) {
        if (slot->state != Slot::State::empty) continue;
        // Marked before the lock goes, so that no other borrower picks this slot while its load is
        // still queued.
        slot->state = Slot::State::loading;
        slot->queue.post([this, s = slot.get(), lent = std::move(lent)]() mutable { load(*s, std::move(lent)); });
        return;
    }
    // Every engine is lent, or loading for someone: the first given back (or loaded
    // ahead of use) takes the first who waits.
    waiting_.push_back(std::move(lent));
}

void SpeechEngines::load(Slot& slot, Lent lent) {
    // Slow, so it runs before the mutex is taken; the loading state reserves the slot meanwhile.
    auto made = factory_();
    std::unique_ptr<SpeechRecogniser> engine = made ? std::move(made).value() : nullptr;
    std::unique_lock lock(mutex_);
    if (!engine) {
        // Nothing was loaded: whoever asked hears so, and so does whoever waited, as the
        // next try would fail the same way.
        slot.state = Slot::State::empty;
        std::deque<Lent> told;
        told.swap(waiting_);
        if (lent) told.push_front(std::move(lent));
        lock.unlock();
        for (auto& each : told) each(nullptr);
        return;
    }
    // Here `lent` is dropped without being called, and the engine is destroyed on return.
    if (stopping_) {
        slot.state = Slot::State::empty;
        return;
    }
    // Only prepare() loads without a borrower, and someone may have begun to wait in the meantime.
    if (!lent && !waiting_.empty()) {
        lent = std::move(waiting_.front());
        waiting_.pop_front();
    }
    if (!lent) {
        slot.state = Slot::State::idle;
        slot.engine = std::move(engine);
        slot.idleSince = std::chrono::steady_clock::now();
        armRelease();
        return;
    }
    slot.state = Slot::State::lent;
    lock.unlock();
    lent(std::move(engine));
}

void SpeechEngines::lend(Slot& slot, Lent lent) {
    slot.state = Slot::State::lent;
    // Posted rather than called, as the mutex is held here and `lent` may call giveBack(), which
    // takes it.
    slot.queue.post([engine = std::move(slot.engine), lent = std::move(lent)]() mutable { lent(std::move(engine)); });
}

void SpeechEngines::giveBack(std::unique_ptr<SpeechRecogniser> engine) {
    if (!engine) return;
    std::unique_lock lock(mutex_);
    // Engines are alike: whichever slot is lent takes it back.
    auto slot = std::find_if(slots_.begin(), slots_.end(), [](const auto& s) { return s->state == Slot::State::lent; });
    if (slot == slots_.end() || stopping_) {
        lock.unlock();
        return;  // the engine goes here
    }
    (*slot)->engine = std::move(engine);
    (*slot)->state = Slot::State::idle;
    (*slot)->idleSince = std::chrono::steady_clock::now();
    if (!waiting_.empty()) {
        Lent next = std::move(waiting_.front());
        waiting_.pop_front();
        return lend(**slot, std::move(next));
    }
    armRelease();
}

void SpeechEngines::armRelease() {
    // One wait runs at a time, aimed at the engine idle longest. With a limit of 10 minutes, an
    // engine idle from 0:00, lent at 0:04 and back at 0:05 is too young when the timer fires at
    // 0:10, so releaseIdle() keeps it and arms again for 0:15.
    if (releaseArmed_ || stopping_) return;
    auto oldest = std::chrono::steady_clock::time_point::max();
    for (auto& slot : slots_)
        if (slot->state == Slot::State::idle) oldest = std::min(oldest, slot->idleSince);
    if (oldest == std::chrono::steady_clock::time_point::max()) return;
    releaseArmed_ = true;
    // The timer is set and awaited on its own queue, as an asio timer must not be used from
    // several threads at once.
    releasing_.post([this, due = oldest + limits_.idleRelease] {
        releaseTimer_->expires_at(due);
        releaseTimer_->async_wait([this](const boost::system::error_code& error) {
            if (!error) releaseIdle();
        });
    });
}

void SpeechEngines::releaseIdle() {
    std::vector<std::unique_ptr<SpeechRecogniser>> unused;
    {
        std::lock_guard lock(mutex_);
        // Cleared before the armRelease() below, which does nothing while it is set.
        releaseArmed_ = false;
        const auto now = std::chrono::steady_clock::now();
        for (auto& slot : slots_) {
            if (slot->state != Slot::State::idle || now - slot->idleSince < limits_.idleRelease) continue;
            unused.push_back(std::move(slot->engine));
            slot->state = Slot::State::empty;
        }
        armRelease();  // for an engine given back since
    }
    if (unused.empty()) return;
    unused.clear();
    // The model's many small pieces stay with the allocator unless handed back.
    returnFreeMemory();
}

void SpeechEngines::stop() {
    std::deque<Lent> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(waiting_);
    }
    // The mutex must be free here: work still running on a queue may need it in load() or
    // giveBack(), and stopping the queue waits for that work.
    releasing_.stop();
    for (auto& slot : slots_) slot->queue.stop();
    std::lock_guard lock(mutex_);
    for (auto& slot : slots_) slot->engine.reset();
}

}  // namespace pallimor
