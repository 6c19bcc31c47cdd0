// WireError: why a provider reply could not be read. A reply that is not JSON or lacks a
// member the codec cannot do without is Malformed; a reply of a protocol that serves no
// chat is NotServed. The message is what callers show, so it never holds a secret (a
// reply body is only quoted by the caller that chose to).
//
// A plain value; it may move between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/error.hpp"

namespace verided::llm {

class WireError {
 public:
  enum class Kind : std::uint8_t { Malformed, NotServed };

  static WireError malformed(std::string message) { return {Kind::Malformed, std::move(message)}; }
  // A reader failure: its message with the position suffix when it has a position.
  static WireError from_json_error(const core::json::Error& error);
  static WireError not_served(std::string message) { return {Kind::NotServed, std::move(message)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // Malformed: "serialization error: {message}", the agent layer's rendering of the same
  // fault, so a decode failure reads alike on every road; NotServed: the message alone.
  std::string to_string() const;

  friend bool operator==(const WireError&, const WireError&) = default;

 private:
  WireError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace verided::llm
