// A trust-project result as the bindings raise it: every failure becomes RuntimeError with
// the error's rendered text. Requires the interpreter lock.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "bindings/python/frame/errors.hpp"
#include "dravel/error.hpp"

namespace verided::py::dravel {

template <class T>
std::expected<T, ErrorValue> raise_dravel(::verided::dravel::DravelResult<T> result) {
  if (!result) return std::unexpected(runtime_error(result.error().to_string()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

}  // namespace verided::py::dravel
