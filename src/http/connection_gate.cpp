/*
 * Keeps the books on who holds a connection and picks which one to end when room runs out. admit()
 * records an entry and returns a ticket; the ticket reports the growing head, the whole head, the
 * answer sent and the end, and the gate updates the entry to match. entries_, the droppable sets
 * (one pair overall, one pair per peer) and headBytes_ describe the same connections and change
 * together under mutex_. Drop callbacks and the quiet callback run after the lock is released, so
 * they may call the gate again.
 */
#include "http/connection_gate.h"

#include <algorithm>

namespace pallimor {

namespace {

// Below these, an attack is over: few heads are unfinished and they hold little.
constexpr size_t kQuietHeads = 4;
constexpr size_t kQuietBytes = size_t(256) << 10;
// Descriptors kept back from connections for everything else the service opens.
constexpr unsigned long kSpareDescriptors = 128;

}  // namespace

GateLimits GateLimits::forDescriptors(unsigned long openFilesLimit) {
    GateLimits limits;
    // Both formulas meet at 256, where each gives 128. A limit of 1024 leaves 896 connections,
    // with 256 per peer; a limit of 20 gives 10, which the clamp raises to 16.
    unsigned long room = openFilesLimit > 2 * kSpareDescriptors ? openFilesLimit - kSpareDescriptors : openFilesLimit / 2;
    limits.total = std::clamp<size_t>(room, 16, limits.total);
    limits.perPeer = std::min(limits.perPeer, limits.total);
    return limits;
}

// ---- ticket ----

ConnectionTicket::ConnectionTicket(ConnectionTicket&& other) noexcept
    : gate_(std::move(other.gate_)), id_(std::exchange(other.id_, 0)) {}

ConnectionTicket& ConnectionTicket::operator=(ConnectionTicket&& other) noexcept {
    if (this != &other) {
        release();
        gate_ = std::move(other.gate_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

ConnectionTicket::~ConnectionTicket() { release(); }

bool ConnectionTicket::holdHead(size_t bytes) { return gate_ && gate_->holdHead(id_, bytes); }

void ConnectionTicket::headDone() {
    if (gate_) gate_->setState(id_, ConnectionGate::State::busy);
}

void ConnectionTicket::lingering() {
    if (gate_) gate_->setState(id_, ConnectionGate::State::lingering);
}

void ConnectionTicket::release() {
    // Moving gate_ out first makes a second release() do nothing, and the local pointer keeps the
    // gate alive until the call is over.
    if (auto gate = std::move(gate_)) gate->release(id_);
}

// ---- gate ----

std::shared_ptr<ConnectionGate> ConnectionGate::make(GateLimits limits, Quiet afterPressure) {
    // admit() uses shared_from_this(), so the gate has to be owned by a shared_ptr.
    return std::make_shared<ConnectionGate>(limits, std::move(afterPressure));
}

ConnectionGate::ConnectionGate(GateLimits limits, Quiet afterPressure)
    : limits_(limits), afterPressure_(std::move(afterPressure)) {}

size_t ConnectionGate::KeyHash::operator()(const Key& key) const noexcept {
    size_t hash = 14695981039346656037ull;  // FNV-1a
    for (uint8_t byte : key) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

std::optional<ConnectionTicket> ConnectionGate::admit(const boost::asio::ip::address& peer, Drop drop) {
    boost::asio::ip::address_v6 address =
        peer.is_v4() ? boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, peer.to_v4()) : peer.to_v6();
    Key key = address.to_bytes();
    Dropped dropped;
    std::optional<ConnectionTicket> ticket;
    {
        std::lock_guard lock(mutex_);
        auto known = peers_.find(key);
        // A peer at its cap gives up one of its own connections, never someone else's. That drop
        // also brings the total below its limit, so a newcomer is refused only when nothing was
        // dropped.
        bool room = (known == peers_.end() || known->second.count < limits_.perPeer || dropOldest(&known->second, dropped)) &&
                    (entries_.size() < limits_.total || dropOldest(nullptr, dropped));
        if (room) {
            Peer& mine = peers_[key];  // looked up again: a drop may have removed it
            uint64_t id = nextID_++;
            entries_.emplace(id, Entry{key, State::unfinished, 0, std::move(drop)});
            droppable_[0].insert(id);
            mine.count++;
            mine.droppable[0].insert(id);
            ticket = ConnectionTicket(shared_from_this(), id);
        } else {
            pressed_ = true;
        }
    }
    for (auto& end : dropped) end();
    return ticket;
}

// Drops the oldest droppable connection, of one peer or of anyone. Called locked.
bool ConnectionGate::dropOldest(Peer* among, Dropped& dropped) {
    for (int t = 0; t < kDroppable; ++t) {
        const std::set<uint64_t>& ids = among ? among->droppable[t] : droppable_[t];
        if (ids.empty()) continue;
        pressed_ = true;
        // Ids only grow, so the first in the set is the oldest.
        remove(entries_.find(*ids.begin()), &dropped);
        return true;
    }
    return false;
}

// Takes an entry out of every count. Called locked.
void ConnectionGate::remove(std::map<uint64_t, Entry>::iterator entry, Dropped* dropped) {
    uint64_t id = entry->first;
    auto peer = peers_.find(entry->second.peer);
    if (int t = tier(entry->second.state); t >= 0) {
        droppable_[t].erase(id);
        peer->second.droppable[t].erase(id);
    }
    // A peer with no connection left is forgotten, so peers_ never outgrows entries_; references
    // to this Peer end here.
    if (--peer->second.count == 0) peers_.erase(peer);
    headBytes_ -= entry->second.bytes;
    if (dropped && entry->second.drop) dropped->push_back(std::move(entry->second.drop));
    entries_.erase(entry);
}

void ConnectionGate::setState(uint64_t id, State state) {
    std::unique_lock lock(mutex_);
    auto entry = entries_.find(id);
    if (entry == entries_.end()) return;
    Entry& e = entry->second;
    Peer& peer = peers_.find(e.peer)->second;
    if (int t = tier(e.state); t >= 0) {
        droppable_[t].erase(id);
        peer.droppable[t].erase(id);
    }
    if (int t = tier(state); t >= 0) {
        droppable_[t].insert(id);
        peer.droppable[t].insert(id);
    }
    e.state = state;
    // From here the head no longer counts against the budget, which covers unfinished heads only.
    headBytes_ -= std::exchange(e.bytes, 0);
    noteQuietness(lock);
}

bool ConnectionGate::holdHead(uint64_t id, size_t bytes) {
    Dropped dropped;
    bool kept;
    {
        std::lock_guard lock(mutex_);
        auto entry = entries_.find(id);
        if (entry == entries_.end()) return false;
        // `bytes` is the whole buffer, not its growth: going from 4096 to 6000 adds 6000 and takes
        // off 4096.
        headBytes_ += bytes;
        headBytes_ -= std::exchange(entry->second.bytes, bytes);
        // With the default 32 MB budget, pressure is noted above 8 MB, well before the budget
        // forces a drop.
        if (headBytes_ > limits_.headBytes / 4) pressed_ = true;
        // Oldest first, so a head that keeps growing outlives the ones that stalled.
        while (headBytes_ > limits_.headBytes && !droppable_[0].empty()) {
            pressed_ = true;
            auto oldest = entries_.find(*droppable_[0].begin());
            remove(oldest, oldest->first == id ? nullptr : &dropped);  // the caller ends itself
        }
        kept = entries_.contains(id);
    }
    for (auto& end : dropped) end();
    return kept;
}

void ConnectionGate::release(uint64_t id) {
    std::unique_lock lock(mutex_);
    auto entry = entries_.find(id);
    if (entry == entries_.end()) return;  // dropped earlier
    remove(entry, nullptr);
    noteQuietness(lock);
}

// Once the pressure has passed, memory that the attack's buffers left behind goes back to
// the system; done once per attack, outside the lock.
void ConnectionGate::noteQuietness(std::unique_lock<std::mutex>& lock) {
    // Five unfinished heads, or more than 256 KB held by heads, still count as pressure; lingering
    // connections do not.
    if (!pressed_ || droppable_[0].size() > kQuietHeads || headBytes_ > kQuietBytes) return;
    pressed_ = false;
    lock.unlock();
    if (afterPressure_) afterPressure_();
}

ConnectionGate::Counts ConnectionGate::counts() const {
    // One lock for all three, so the numbers belong to the same moment.
    std::lock_guard lock(mutex_);
    return {entries_.size(), droppable_[0].size(), headBytes_};
}

}  // namespace pallimor
