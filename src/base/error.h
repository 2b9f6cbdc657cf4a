// Errors as values: a message with an optional chain of causes, rendered "msg: cause: cause".
// `Result<T>` is what every fallible function returns; exceptions are only for the `Panic` path.
#pragma once

#include <memory>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace corvane {

struct Error {
    std::string message;
    std::shared_ptr<const Error> cause;

    // The message followed by each underlying cause, each after ": ".
    std::string full_text() const;
};

template <class T = void>
using Result = tl::expected<T, Error>;

inline Error make_error(std::string message) { return Error{std::move(message), nullptr}; }

// `message` becomes the outer error; `cause` is kept beneath it.
inline Error wrap_error(std::string message, Error cause) {
    return Error{std::move(message), std::make_shared<const Error>(std::move(cause))};
}

inline tl::unexpected<Error> fail(std::string message) {
    return tl::unexpected<Error>(make_error(std::move(message)));
}
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }
inline tl::unexpected<Error> fail(std::string message, Error cause) {
    return tl::unexpected<Error>(wrap_error(std::move(message), std::move(cause)));
}

inline std::string Error::full_text() const {
    std::string text = message;
    for (const Error* c = cause.get(); c != nullptr; c = c->cause.get()) {
        text += ": ";
        text += c->message;
    }
    return text;
}

// Where a panic was raised. Our own small form of std::source_location, built on the compiler
// builtins, because clang 14 (our fuzzing compiler) cannot compile libstdc++ 12's version.
#if defined(__has_builtin)
#if __has_builtin(__builtin_COLUMN)
#define CORVANE_BUILTIN_COLUMN __builtin_COLUMN()
#endif
#endif
#ifndef CORVANE_BUILTIN_COLUMN
#define CORVANE_BUILTIN_COLUMN 0
#endif

struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            std::uint_least32_t line = __builtin_LINE(),
                                            std::uint_least32_t column = CORVANE_BUILTIN_COLUMN) {
        return SourceLocation{file, line, column};
    }
    constexpr const char* file_name() const { return file; }
    constexpr std::uint_least32_t line() const { return line_number; }
    constexpr std::uint_least32_t column() const { return column_number; }

    const char* file = "";
    std::uint_least32_t line_number = 0;
    std::uint_least32_t column_number = 0;
};

// A broken invariant. Caught at every task and thread boundary (the worker pool answers 500
// "处理请求时出错：…"), never used for ordinary failures.
class Panic : public std::runtime_error {
public:
    explicit Panic(const std::string& what,
                   SourceLocation where = SourceLocation::current())
        : std::runtime_error(what), where_(where) {}
    const SourceLocation& where() const { return where_; }

private:
    SourceLocation where_;
};

}  // namespace corvane
