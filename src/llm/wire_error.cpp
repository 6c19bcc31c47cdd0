/*
 * Builds a WireError from a JSON reader failure and renders errors, prefixing all but NotServed.
 */
#include "llm/wire_error.hpp"

namespace verided::llm {

WireError WireError::from_json_error(const core::json::Error& error) { return malformed(error.to_string()); }

std::string WireError::to_string() const {
  if (kind_ == Kind::NotServed) return message_;
  return "serialization error: " + message_;
}

}  // namespace verided::llm
