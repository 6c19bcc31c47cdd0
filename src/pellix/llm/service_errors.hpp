// The narrower errors that the deployment layer and the agent services raise beside
// AgentError: Azure OpenAI configuration, cost tracking, budget reservation, JSON
// extraction from model replies, manifests, the file tools' path sandbox, plan state
// changes and memory recall. Each renders one fixed message per variant with to_string();
// none carries a secret. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/error.hpp"

namespace verided::pellix::llm {

// A refused Azure OpenAI configuration.
struct AzureConfigError {
  enum class Kind : std::uint8_t {
    EndpointRequired,
    DeploymentRequired,
    ApiVersionRequired,
    ApiKeyRequired,
    InvalidEndpoint,      // detail
    InvalidApiVersion,    // detail
    InvalidDeploymentId,  // detail
  };
  Kind kind = Kind::EndpointRequired;
  std::string detail;

  std::string to_string() const;
  friend bool operator==(const AzureConfigError&, const AzureConfigError&) = default;
};

// The failure of cost configuration or cost tracking. Amounts are US dollars.
struct CostError {
  struct BudgetExceeded {
    double spent = 0;  // the running total the refused request would have reached
    double limit = 0;
    friend bool operator==(const BudgetExceeded&, const BudgetExceeded&) = default;
  };
  struct UnknownModel {
    std::string model;
    friend bool operator==(const UnknownModel&, const UnknownModel&) = default;
  };
  struct NotRepresentable {
    std::string what;  // "USD amount", "computed request cost" or "configured budget limit"
    double amount = 0;
    friend bool operator==(const NotRepresentable&, const NotRepresentable&) = default;
  };
  struct InvalidConfig {
    std::string message;
    friend bool operator==(const InvalidConfig&, const InvalidConfig&) = default;
  };
  struct Io {
    std::string message;  // the operating system's text
    friend bool operator==(const Io&, const Io&) = default;
  };
  std::variant<BudgetExceeded, UnknownModel, NotRepresentable, InvalidConfig, Io, core::json::Error>
      kind;

  std::string to_string() const;
  friend bool operator==(const CostError&, const CostError&) = default;
};

// The budget tracker's refusal of a reservation; all amounts in microdollars.
struct BudgetExceeded {
  std::uint64_t requested = 0;
  std::uint64_t allocated = 0;
  std::uint64_t reserved = 0;
  std::uint64_t committed = 0;
  std::uint64_t remaining = 0;

  std::string to_string() const;
  friend bool operator==(const BudgetExceeded&, const BudgetExceeded&) = default;
};

// The failure of extracting a JSON document from a model reply.
struct StructuredOutputError {
  struct NoJson {
    friend bool operator==(const NoJson&, const NoJson&) = default;
  };
  // Each violation is (path, message).
  using Violations = std::vector<std::pair<std::string, std::string>>;
  std::variant<NoJson, Violations> kind;

  std::string to_string() const;
  friend bool operator==(const StructuredOutputError&, const StructuredOutputError&) = default;
};

// The failure of reading or writing an agent or application manifest.
struct ManifestError {
  enum class Kind : std::uint8_t { InvalidToml, Validation, Io, TomlSerialization };
  Kind kind = Kind::InvalidToml;
  std::string message;  // for Io the operating system's text

  std::string to_string() const;
  friend bool operator==(const ManifestError&, const ManifestError&) = default;
};

// A path the file tools refused to leave inside the project root.
struct PathSandboxError {
  enum class Kind : std::uint8_t {
    Traversal,   // first: path, second: root
    Denied,      // first: path, second: the deny pattern
    Resolution,  // first: message
  };
  Kind kind = Kind::Resolution;
  std::string first;
  std::string second;

  std::string to_string() const;
  friend bool operator==(const PathSandboxError&, const PathSandboxError&) = default;
};

// A refused change of a plan's state, by the states' names.
struct PlanTransitionError {
  std::string from;
  std::string to;

  std::string to_string() const;
  friend bool operator==(const PlanTransitionError&, const PlanTransitionError&) = default;
};

// The failure of recalling memory for a query.
struct MemoryRecallError {
  enum class Kind : std::uint8_t { EmbedFailed, Refused, Failed };
  Kind kind = Kind::Failed;
  std::string message;

  std::string to_string() const;
  friend bool operator==(const MemoryRecallError&, const MemoryRecallError&) = default;
};

}  // namespace verided::pellix::llm
