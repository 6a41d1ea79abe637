#pragma once
// The give-back step for parts of the service whose memory comes in bursts (connections
// of a flood, pictures that viewers are slow to take). The allocator keeps what a burst
// freed, so once the burst has passed and what these parts hold is small again, memory
// goes back to the system: once per burst, never while the memory is still in use.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace pallimor {

class MemoryPressure : public std::enable_shared_from_this<MemoryPressure> {
public:
    // Gives memory back (returnFreeMemory in the service); may be empty.
    using GiveBack = std::function<void()>;

    // Some units (bytes, connections) held until destroyed or released; from any thread.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();
        void release();

    private:
        friend class MemoryPressure;
        Hold(std::shared_ptr<MemoryPressure> owner, size_t units) : owner_(std::move(owner)), units_(units) {}
        std::shared_ptr<MemoryPressure> owner_;
        size_t units_ = 0;
    };

    // Quiet is `quiet` units held or fewer.
    static std::shared_ptr<MemoryPressure> make(size_t quiet, GiveBack giveBack);
    MemoryPressure(size_t quiet, GiveBack giveBack);

    Hold hold(size_t units);
    // A burst is under way. Memory goes back at the next release that leaves it quiet,
    // after what was released is freed; never from here, as what the burst holds is
    // still in use when it is noticed.
    void press();
    size_t held() const;

private:
    void release(size_t units);

    const size_t quiet_;
    const GiveBack giveBack_;
    mutable std::mutex mutex_;
    size_t held_ = 0;
    bool pressed_ = false;
};

}  // namespace pallimor
