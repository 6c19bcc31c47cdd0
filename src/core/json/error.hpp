// json::Error: a failure to read JSON text, with the 1-based line and the column at which
// reading stopped. A plain value.
#pragma once

#include <cstddef>
#include <string>

namespace verided::core::json {

struct Error {
  std::string message;    // e.g. "missing field `version`"
  std::size_t line = 0;   // 1-based; 0 when the error has no position
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // The message followed by " at line L column C" (the message alone without a position).
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace verided::core::json
