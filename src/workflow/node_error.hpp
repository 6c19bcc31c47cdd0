// NodeError: the failure of one node, a tagged union whose variants render fixed
// messages. Only ExecutionFailed carries a cause; it is reachable through the error
// chain and never repeated in the message. Immutable value; safe to share.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace verided::workflow {

namespace node_errors {
struct MissingInput {
  std::string name;
};
struct InvalidInput {
  std::string name;
  std::string expected;
  std::string got;
};
struct ExecutionFailed {
  std::string message;
  ErrorSource source;  // may be null
};
struct Timeout {
  std::chrono::nanoseconds duration;
};
struct ResourceLimit {
  std::string resource;
  std::string limit;
};
struct UnknownParameters {
  std::string node_type;
  std::vector<std::string> unknown;
  std::vector<std::string> declared;
  // The declared name spelt closest to the first unknown key, when one is close.
  std::optional<std::string> nearest;
};
struct Cancelled {};
struct SoftTimeLimitExceeded {};
struct Internal {
  std::string message;
};
}  // namespace node_errors

class NodeError final
    : public VariantError<node_errors::MissingInput, node_errors::InvalidInput, node_errors::ExecutionFailed,
                          node_errors::Timeout, node_errors::ResourceLimit, node_errors::UnknownParameters,
                          node_errors::Cancelled, node_errors::SoftTimeLimitExceeded, node_errors::Internal> {
 public:
  using VariantError::VariantError;

  static NodeError missing_input(std::string name) { return node_errors::MissingInput{std::move(name)}; }
  static NodeError invalid_input(std::string name, std::string expected, std::string got) {
    return node_errors::InvalidInput{std::move(name), std::move(expected), std::move(got)};
  }
  static NodeError execution_failed(std::string message, ErrorSource source = nullptr) {
    return node_errors::ExecutionFailed{std::move(message), std::move(source)};
  }
  static NodeError timeout(std::chrono::nanoseconds duration) { return node_errors::Timeout{duration}; }
  static NodeError resource_limit(std::string resource, std::string limit) {
    return node_errors::ResourceLimit{std::move(resource), std::move(limit)};
  }
  static NodeError unknown_parameters(std::string node_type, std::vector<std::string> unknown,
                                      std::vector<std::string> declared,
                                      std::optional<std::string> nearest = std::nullopt) {
    return node_errors::UnknownParameters{std::move(node_type), std::move(unknown), std::move(declared),
                                          std::move(nearest)};
  }
  static NodeError cancelled() { return node_errors::Cancelled{}; }
  static NodeError soft_time_limit_exceeded() { return node_errors::SoftTimeLimitExceeded{}; }
  static NodeError internal(std::string message) { return node_errors::Internal{std::move(message)}; }

  std::string message() const override;
  const ChainedError* source() const override;
  std::string debug() const override;

};

}  // namespace verided::workflow
