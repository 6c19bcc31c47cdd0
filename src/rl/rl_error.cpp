/*
 * Renders an error as a prefix naming its kind followed by the message.
 */
#include "rl/rl_error.hpp"

namespace verided::rl {

std::string RlError::to_string() const {
  switch (kind) {
    case RlErrorKind::Environment: return "environment error: " + message;
    case RlErrorKind::Space: return "space error: " + message;
    case RlErrorKind::Buffer: return "buffer error: " + message;
    case RlErrorKind::Algorithm: return "algorithm error: " + message;
    case RlErrorKind::Backend: return "backend error: " + message;
    case RlErrorKind::Serialization: return "serialization error: " + message;
  }
  // Reached only when kind holds a value outside the named enumerators; the message then goes out
  // without a prefix.
  return message;
}

}  // namespace verided::rl
