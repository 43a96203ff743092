#pragma once
// Errors travel as values: an operation returns its result or the text of what went wrong.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tamberlo {

struct Error {
    std::string text;
};

// "head: cause", the way a message wraps the failure that caused it.
inline Error wrap(std::string_view head, const Error& cause) {
    return Error{std::string(head) + ": " + cause.text};
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// The result of an operation that returns nothing on success.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

}  // namespace tamberlo
