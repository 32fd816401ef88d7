// Early return on an error value: `auto x = MENDRO_TRY(f());` and `MENDRO_TRYV(g());`.
#pragma once
#include <expected>
#include <utility>

// A GNU statement expression: its last line is its value, while the return inside leaves the
// function that uses the macro. That function must return a std::expected whose error type accepts
// this one. The value is moved out, so a named result passed in is left moved-from.
#define MENDRO_TRY(expr)                                                                                               \
  ({                                                                                                                   \
    auto&& mendro_try_result_ = (expr);                                                                                \
    if (!mendro_try_result_) return std::unexpected(mendro_try_result_.error());                                       \
    std::move(*mendro_try_result_);                                                                                    \
  })

// For results whose value is void or not wanted. The do-while makes it one statement, so it also
// works under an if without braces.
#define MENDRO_TRYV(expr)                                                                                              \
  do {                                                                                                                 \
    auto&& mendro_try_result_ = (expr);                                                                                \
    if (!mendro_try_result_) return std::unexpected(mendro_try_result_.error());                                       \
  } while (0)
