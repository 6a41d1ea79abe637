#pragma once
// One piece of work for a queue or a pool: a callable taking nothing and returning
// nothing that may hold move-only things (a socket, a promise), as Asio's handlers do.

#include <memory>
#include <type_traits>
#include <utility>

namespace pallimor {

class Job {
public:
    Job() = default;
    template <typename F>
        requires(!std::is_same_v<std::decay_t<F>, Job> && std::is_invocable_v<std::decay_t<F>&>)
    Job(F&& work) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(work))) {}

    void operator()() { impl_->run(); }
    explicit operator bool() const { return impl_ != nullptr; }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void run() = 0;
    };
    template <typename F>
    struct Impl final : Base {
        template <typename G>
        explicit Impl(G&& work) : work(std::forward<G>(work)) {}
        void run() override { work(); }
        F work;
    };
    std::unique_ptr<Base> impl_;
};

}  // namespace pallimor
