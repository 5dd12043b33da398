// Failures are values. `Result<T>` is `std::expected<T, std::string>` that
// the compiler will not let a caller drop unread; `TRY(expr)` forwards the
// error of `expr` to the caller and otherwise yields its value, so a
// function that only passes errors on says so in one word.
//
// Where callers branch on what went wrong, the error is a kind enum (see
// net/http_client.h), not a text to compare.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tovarin {

template <class T = void, class E = std::string>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  Result(std::expected<T, E> other) : std::expected<T, E>(std::move(other)) {}
};

// A GNU statement expression (`__extension__` keeps -Wpedantic quiet): the
// value of `expr` when it holds one, else a return of its error from the
// enclosing function.
#define TRY(expr)                                                                         \
  __extension__({                                                                         \
    auto tovarin_try_result = (expr);                                                     \
    if (!tovarin_try_result) return std::unexpected(std::move(tovarin_try_result).error()); \
    std::move(tovarin_try_result).value();                                                \
  })

}  // namespace tovarin
