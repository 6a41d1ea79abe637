#pragma once
// Who may hold a connection, shared by every listener of the service. Any device on the
// Wi-Fi can open connections without the access code, so their number is capped per peer
// address and in total, and the bytes that unfinished request heads keep buffered have
// one budget. When a cap or the budget is reached, room is made by dropping the oldest
// connection that has not yet sent a whole head, then the oldest that is only waiting
// for its peer to close after the answer; a connection busy with a request or a stream
// is never dropped, and the newcomer is refused only when nothing else can go.

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace pallimor {

struct GateLimits {
    size_t perPeer = 256;            // connections from one address
    size_t total = 2048;             // connections from everyone
    size_t headBytes = size_t(32) << 20;  // buffered by unfinished heads, all together

    // The total fitted to the open-files limit, leaving descriptors for files, icons and
    // child processes.
    static GateLimits forDescriptors(unsigned long openFilesLimit);
};

class ConnectionGate;

// One admitted connection's place at the gate; giving it up (or destroying it) frees the
// place. Used from the connection's own strand only.
class ConnectionTicket {
public:
    ConnectionTicket() = default;
    ConnectionTicket(ConnectionTicket&& other) noexcept;
    ConnectionTicket& operator=(ConnectionTicket&& other) noexcept;
    ~ConnectionTicket();

    // The head is still unfinished and its buffer now holds `bytes`. False when the
    // connection has been dropped, now or before, to keep within the budget.
    bool holdHead(size_t bytes);
    // The head is whole: the connection has a request and cannot be dropped.
    void headDone();
    // The answer is out; the connection only waits for its peer to close.
    void lingering();
    void release();

private:
    friend class ConnectionGate;
    ConnectionTicket(std::shared_ptr<ConnectionGate> gate, uint64_t id) : gate_(std::move(gate)), id_(id) {}

    std::shared_ptr<ConnectionGate> gate_;
    uint64_t id_ = 0;
};

class ConnectionGate : public std::enable_shared_from_this<ConnectionGate> {
public:
    using Drop = std::function<void()>;  // ends the connection from any thread
    using Quiet = std::function<void()>;  // after an attack: give memory back

    static std::shared_ptr<ConnectionGate> make(GateLimits limits, Quiet afterPressure = nullptr);

    // A place for a new connection from `peer`, making room if need be; none when every
    // connection that could go is busy. `drop` may run before admit returns (never for
    // the newcomer itself) or at any time later, at most once.
    std::optional<ConnectionTicket> admit(const boost::asio::ip::address& peer, Drop drop);

    struct Counts {
        size_t connections = 0;
        size_t unfinished = 0;  // heads not yet whole
        size_t headBytes = 0;
    };
    Counts counts() const;

    ConnectionGate(GateLimits limits, Quiet afterPressure);

private:
    friend class ConnectionTicket;
    enum class State : uint8_t { unfinished, busy, lingering };
    // Drop order: unfinished heads first, then lingering ones; oldest first in each.
    static constexpr int kDroppable = 2;
    using Key = std::array<uint8_t, 16>;  // the peer's address, IPv4 as mapped IPv6
    struct KeyHash {
        size_t operator()(const Key& key) const noexcept;
    };
    struct Entry {
        Key peer;
        State state = State::unfinished;
        size_t bytes = 0;
        Drop drop;
    };
    struct Peer {
        size_t count = 0;
        std::set<uint64_t> droppable[kDroppable];
    };
    using Dropped = std::vector<Drop>;

    static int tier(State state) { return state == State::unfinished ? 0 : state == State::lingering ? 1 : -1; }
    bool dropOldest(Peer* among, Dropped& dropped);
    void remove(std::map<uint64_t, Entry>::iterator entry, Dropped* dropped);
    void setState(uint64_t id, State state);
    bool holdHead(uint64_t id, size_t bytes);
    void release(uint64_t id);
    void noteQuietness(std::unique_lock<std::mutex>& lock);

    const GateLimits limits_;
    const Quiet afterPressure_;
    mutable std::mutex mutex_;
    uint64_t nextID_ = 1;
    std::map<uint64_t, Entry> entries_;  // by age
    std::set<uint64_t> droppable_[kDroppable];
    std::unordered_map<Key, Peer, KeyHash> peers_;
    size_t headBytes_ = 0;
    bool pressed_ = false;  // a cap was reached, or much of the budget, since memory was last given back
};

}  // namespace pallimor
