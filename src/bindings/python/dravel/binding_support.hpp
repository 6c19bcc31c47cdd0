// What every trust-project binding file shares: a native failure becomes the RuntimeError
// carrying its rendered text, a JSON reader failure the ValueError carrying its message and
// position, times reach Python as RFC 3339 texts, and records take their times from one clock. Requires nothing of Python.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "bindings/python/frame/errors.hpp"
#include "core/json/error.hpp"
#include "core/time.hpp"
#include "dravel/error.hpp"
#include "dravel/record_json.hpp"

namespace verided::py::dravel {

template <class T>
std::expected<T, ErrorValue> raised(::verided::dravel::DravelResult<T> result) {
  if (!result) return std::unexpected(runtime_error(result.error().to_string()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

template <class T>
std::expected<T, ErrorValue> raised_as_value_error(Result<T, core::json::Error> read) {
  if (!read) return std::unexpected(value_error(read.error().to_string()));
  return std::move(*read);
}

// A time handed to Python: the records' RFC 3339 text with the offset written "+00:00".
inline std::string utc_text(core::UtcNanos at) {
  std::string text = ::verided::dravel::time_text(at);
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}
inline std::optional<std::string> utc_text(const std::optional<core::UtcNanos>& at) {
  if (!at) return std::nullopt;
  return utc_text(*at);
}

inline core::UtcNanos current_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace verided::py::dravel
