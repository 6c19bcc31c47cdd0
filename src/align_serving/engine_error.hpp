// EngineError: the one error value of alignment serving. The engine, the sampling check, the
// adapter registry with its file fingerprint and the load-path policy return it, and a model
// runtime behind the engine reports its own failures in it too. A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace verided::align_serving {

enum class EngineErrorKind : std::uint8_t {
  ModelNotFound,
  ModelLoadFailed,
  NoModelLoaded,
  AdapterNotFound,
  AdapterLoadFailed,
  AdapterNotLoaded,
  AdapterIncompatible,
  InferenceFailed,
  InvalidSamplingParams,
  BackendNotReady,
  Io,
  Internal,
  PathNotAllowed,
};

struct EngineError {
  EngineErrorKind kind = EngineErrorKind::Internal;
  // The payload: a path in display form, a message, or the operating system's error text;
  // empty for the two variants without one.
  std::string text;

  static EngineError model_not_found(std::string path) { return {EngineErrorKind::ModelNotFound, std::move(path)}; }
  static EngineError model_load_failed(std::string m) { return {EngineErrorKind::ModelLoadFailed, std::move(m)}; }
  static EngineError no_model_loaded() { return {EngineErrorKind::NoModelLoaded, {}}; }
  static EngineError adapter_not_found(std::string path) {
    return {EngineErrorKind::AdapterNotFound, std::move(path)};
  }
  static EngineError adapter_load_failed(std::string m) { return {EngineErrorKind::AdapterLoadFailed, std::move(m)}; }
  static EngineError adapter_not_loaded(std::string m) { return {EngineErrorKind::AdapterNotLoaded, std::move(m)}; }
  static EngineError adapter_incompatible(std::string m) {
    return {EngineErrorKind::AdapterIncompatible, std::move(m)};
  }
  static EngineError inference_failed(std::string m) { return {EngineErrorKind::InferenceFailed, std::move(m)}; }
  static EngineError invalid_sampling(std::string m) {
    return {EngineErrorKind::InvalidSamplingParams, std::move(m)};
  }
  static EngineError backend_not_ready() { return {EngineErrorKind::BackendNotReady, {}}; }
  static EngineError io(std::string os_text) { return {EngineErrorKind::Io, std::move(os_text)}; }
  static EngineError internal(std::string m) { return {EngineErrorKind::Internal, std::move(m)}; }
  static EngineError path_not_allowed(std::string m) { return {EngineErrorKind::PathNotAllowed, std::move(m)}; }

  // "model not found: /m.gguf", "no model loaded", "io error: No such file or directory", ...
  std::string to_string() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;
};

}  // namespace verided::align_serving
