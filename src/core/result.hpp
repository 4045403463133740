// Failures are values: a command body, a step of a session or a host operation answers either
// a value or one human-readable error text. The texts are part of the product (the page shows
// them and parses a few heads), so they are built where the failure is known, never here.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace parlowen {

// The error side of a Result: one text, as shown to the user.
struct Error {
    std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

// A value or an error. The error is an Error unless a subsystem needs more than the text (the
// SFTP client keeps the server's status code); any error type has the `text` the user sees. An
// error type that has a static `no_result()` makes the result default-constructible as that
// failure (Asio's co_spawn wants a default).
template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result()
        requires requires { E::no_result(); }
        : v_(std::in_place_index<1>, E::no_result()) {}
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& failure() const { return std::get<1>(v_); }
    const std::string& error() const { return failure().text; }
    E take_error() && { return std::get<1>(std::move(v_)); }
    // The plain Error with the same text, for callers that pass only the text on.
    Result<T> to_result() && {
        if (ok()) return Result<T>(std::move(*this).value());
        return Result<T>(Error{std::move(std::get<1>(v_).text)});
    }

private:
    std::variant<T, E> v_;
};

// Success holds nothing, so a default one is a success.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E e) : err_(std::move(e)) {}

    bool ok() const noexcept { return !err_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    const E& failure() const { return *err_; }
    // Empty for a success, so it may be shown either way. The empty text is never destroyed: a
    // thread may still ask while the process exits.
    const std::string& error() const {
        static const std::string& none = *new std::string();
        return err_ ? err_->text : none;
    }
    E take_error() && { return std::move(*err_); }
    Result<void> to_result() && {
        if (ok()) return Result<void>();
        return Result<void>(Error{std::move(err_->text)});
    }

private:
    std::optional<E> err_;
};

using Status = Result<void>;

}  // namespace parlowen
