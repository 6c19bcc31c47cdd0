// RlError: the error value of reinforcement learning. The environment and space variants
// reach Python as ValueError with the bare message, the others as RuntimeError with the
// rendered text. A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace verided::rl {

enum class RlErrorKind : std::uint8_t { Environment, Space, Buffer, Algorithm, Backend, Serialization };

struct RlError {
  RlErrorKind kind = RlErrorKind::Algorithm;
  std::string message;

  static RlError environment(std::string m) { return {RlErrorKind::Environment, std::move(m)}; }
  static RlError space(std::string m) { return {RlErrorKind::Space, std::move(m)}; }
  static RlError buffer(std::string m) { return {RlErrorKind::Buffer, std::move(m)}; }
  static RlError algorithm(std::string m) { return {RlErrorKind::Algorithm, std::move(m)}; }
  static RlError backend(std::string m) { return {RlErrorKind::Backend, std::move(m)}; }
  static RlError serialization(std::string m) { return {RlErrorKind::Serialization, std::move(m)}; }

  // "environment error: {message}", "buffer error: {message}", ...
  std::string to_string() const;
  // Whether Python sees the bare message as ValueError (else the rendered text as RuntimeError).
  bool is_value_error() const { return kind == RlErrorKind::Environment || kind == RlErrorKind::Space; }

  friend bool operator==(const RlError&, const RlError&) = default;
};

}  // namespace verided::rl
