#pragma once
// How operations of this program fail: a Result holds either the value or an Error with
// a readable one-line message (and the system error behind it, when there is one).
// Exceptions stay inside the libraries that throw them and are turned into an Error at
// the call; an absent std::optional means "nothing there", never "it failed".

#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace pallimor {

struct Error {
    std::string message;     // for a person: the console, the phone or the panel
    std::error_code code{};  // the system's error behind it, if any
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

// For operations that give nothing back but may fail.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

}  // namespace pallimor
