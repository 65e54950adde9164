#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velqor {

// What kind of failure an error is, so that callers can act on it without
// reading its text.
enum class ErrorKind {
    // The input cannot be read: a text, key, address or signature that does
    // not decode, or a value out of its range.
    Malformed,
    // The input was read and checked, and the check failed: the signature is
    // not valid for this message and address.
    Invalid,
    // The input was read but cannot be checked by this library: a script,
    // version or rule it does not know (BIP-322's "inconclusive").
    Inconclusive,
    // A well-formed request for something the library does not do, such as a
    // signature format an address type has no form in.
    Unsupported,
    // The operation could not run: the random source or the system failed.
    Failed,
};

// An error carries one fixed English text, sometimes with the offending input
// joined to it, and its kind. Lower layers pass their errors up unchanged.
class Error {
public:
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Malformed)
        : message_(std::move(message)), kind_(kind) {}
    Error(ErrorKind kind, std::string message) : message_(std::move(message)), kind_(kind) {}
    const std::string& message() const { return message_; }
    ErrorKind kind() const { return kind_; }

private:
    std::string message_;
    ErrorKind kind_;
};

// Thrown when a failed Result is used as a value: it carries the error, so the
// reason is not lost in a bare std::bad_variant_access.
class BadResultAccess : public std::logic_error {
public:
    explicit BadResultAccess(Error error)
        : std::logic_error("value of a failed result: " + error.message()),
          error_(std::move(error)) {}
    const Error& error() const { return error_; }

private:
    Error error_;
};

// A value or an error, shaped like std::expected so that a later switch is
// mechanical.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        Check();
        return std::get<0>(state_);
    }
    const T& value() const& {
        Check();
        return std::get<0>(state_);
    }
    T&& value() && {
        Check();
        return std::get<0>(std::move(state_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(state_); }

private:
    void Check() const {
        if (!has_value()) throw BadResultAccess(std::get<1>(state_));
    }

    std::variant<T, Error> state_;
};

// Success or an error, for operations that have no value to return.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    const Error& error() const { return error_; }

private:
    Error error_{std::string()};
    bool failed_ = false;
};

// Stops the program for a violated precondition that only a programming error
// can produce: the message goes to standard error, then std::abort().
[[noreturn]] void Fatal(std::string_view message);

}  // namespace velqor
