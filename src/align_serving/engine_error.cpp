/*
 * Renders an error value as one line of text by joining a fixed prefix chosen by kind with the
 * payload, where that kind carries one.
 */
#include "align_serving/engine_error.hpp"

#include <string_view>

namespace verided::align_serving {

namespace {

// Prefixes that end in ": " expect a payload after them; the two without it must match the kinds
// excluded in engine_error_has_payload.
std::string_view engine_error_prefix(EngineErrorKind kind) {
  switch (kind) {
    case EngineErrorKind::ModelNotFound: return "model not found: ";
    case EngineErrorKind::ModelLoadFailed: return "model load failed: ";
    case EngineErrorKind::NoModelLoaded: return "no model loaded";
    case EngineErrorKind::AdapterNotFound: return "adapter not found: ";
    case EngineErrorKind::AdapterLoadFailed: return "adapter load failed: ";
    case EngineErrorKind::AdapterNotLoaded: return "adapter not loaded: ";
    case EngineErrorKind::AdapterIncompatible: return "adapter incompatible: ";
    case EngineErrorKind::InferenceFailed: return "inference failed: ";
    case EngineErrorKind::InvalidSamplingParams: return "invalid sampling params: ";
    case EngineErrorKind::BackendNotReady: return "backend not ready";
    case EngineErrorKind::Io: return "io error: ";
    case EngineErrorKind::Internal: return "internal: ";
    case EngineErrorKind::PathNotAllowed: return "path not allowed: ";
  }
  // Reached only if kind holds a value outside the enumerators.
  return "internal: ";
}

bool engine_error_has_payload(EngineErrorKind kind) {
  return kind != EngineErrorKind::NoModelLoaded && kind != EngineErrorKind::BackendNotReady;
}

}  // namespace

std::string EngineError::to_string() const {
  std::string out(engine_error_prefix(kind));
  // An Io error with text "disk full" gives "io error: disk full"; with empty text the trailing ":
  // " stays.
  if (engine_error_has_payload(kind)) out += text;
  return out;
}

}  // namespace verided::align_serving
