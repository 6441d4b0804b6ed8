// Errors as values: a message with the causes that led to it, carried in a
// Result<T>. Library exceptions are caught at the call and turned into these;
// none crosses a thread or a C callback.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tolvan {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // The message of this error alone, as a user or the page sees it.
    const std::string& message() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }

    // Adds the reason underneath this error (outermost first).
    Error& caused_by(std::string cause) {
        causes_.push_back(std::move(cause));
        return *this;
    }
    Error& caused_by(const Error& cause) {
        causes_.push_back(cause.message_);
        causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
        return *this;
    }

    // The message followed by every cause, joined with ": ".
    std::string full_text() const {
        std::string text = message_;
        for (const auto& c : causes_) {
            text += ": ";
            text += c;
        }
        return text;
    }

    bool operator==(const Error&) const = default;

private:
    std::string message_;
    std::vector<std::string> causes_;
};

// A value or an error (an Error unless the caller names its own error type,
// as the network layer does). Result<void> holds nothing on success.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

// Nothing or an error of the caller's own type, which need not have an empty
// value: its error() is only there when ok() is false.
template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const& { return *error_; }
    E&& error() && { return std::move(*error_); }

private:
    std::optional<E> error_;
};

// Nothing or an Error; error() of a success is the empty Error.
template <>
class [[nodiscard]] Result<void, Error> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const& { return error_; }
    Error&& error() && { return std::move(error_); }

private:
    Error error_;
    bool ok_ = true;
};

inline Result<void> ok() { return {}; }

}  // namespace tolvan
