/*
 * Renders the service error types as message text. Enum-based errors switch on their kind,
 * variant-based ones dispatch on the alternative held, and the rest format their fields directly.
 * The functions only read their own object, so they share no state and need no call order.
 */
#include "pellix/llm/service_errors.hpp"

#include <fmt/format.h>

#include "core/overloaded.hpp"
#include "core/text_forms.hpp"

namespace verided::pellix::llm {

// The Required kinds ignore detail; the Invalid kinds append it. The switch has no default, and
// the return after it covers a value outside the enum with an empty string.
std::string AzureConfigError::to_string() const {
  switch (kind) {
    case Kind::EndpointRequired: return "Azure endpoint is required";
    case Kind::DeploymentRequired: return "Azure deployment name is required";
    case Kind::ApiVersionRequired: return "Azure API version is required";
    case Kind::ApiKeyRequired: return "Azure API key is required";
    case Kind::InvalidEndpoint: return "invalid Azure endpoint: " + detail;
    case Kind::InvalidApiVersion: return "invalid Azure API version: " + detail;
    case Kind::InvalidDeploymentId: return "invalid Azure deployment id: " + detail;
  }
  return {};
}

// Each alternative has its own arm, and the arms must all return std::string because std::visit
// needs one result type.
std::string CostError::to_string() const {
  return std::visit(
      core::Overloaded{
          [](const BudgetExceeded& e) {
            // This is the nested dollar type, not the microdollar BudgetExceeded below. Six
            // decimals show single microdollars: 1.5 prints as $1.500000.
            return fmt::format("budget exceeded: spent ${:.6f}, limit ${:.6f}", e.spent, e.limit);
          },
          [](const UnknownModel& e) { return "unknown model with no default pricing: " + e.model; },
          [](const NotRepresentable& e) {
            return fmt::format("amount not representable in microdollars: {} = {}", e.what,
                               core::text_forms::float_display(e.amount));
          },
          [](const InvalidConfig& e) { return "invalid cost config: " + e.message; },
          [](const Io& e) { return "IO error: " + e.message; },
          [](const core::json::Error& e) { return "JSON parse error: " + e.to_string(); },
      },
      kind);
}

std::string BudgetExceeded::to_string() const {
  return fmt::format(
      "budget exceeded: cannot reserve {} microdollars (allocated={}, reserved={}, committed={}, "
      "remaining={})",
      requested, allocated, reserved, committed, remaining);
}

std::string StructuredOutputError::to_string() const {
  if (std::holds_alternative<NoJson>(kind))
    return "no JSON could be extracted from the LLM response";
  std::string out = "extracted JSON failed schema validation: ";
  bool first = true;
  // Violations keep their order and are joined by "; ", with none before the first: ("a", "x") and
  // ("b", "y") give "a: x; b: y" after the prefix. An empty list leaves the prefix alone.
  for (const auto& [path, message] : std::get<Violations>(kind)) {
    if (!first) out += "; ";
    first = false;
    out += path;
    out += ": ";
    out += message;
  }
  return out;
}

std::string ManifestError::to_string() const {
  switch (kind) {
    case Kind::InvalidToml: return "invalid TOML: " + message;
    case Kind::Validation: return "validation failed: " + message;
    case Kind::Io: return "I/O error reading manifest: " + message;
    case Kind::TomlSerialization: return "TOML serialization failed: " + message;
  }
  return message;
}

// The meaning of first and second depends on the kind. Resolution prints only first, so anything
// put in second is lost from its message.
std::string PathSandboxError::to_string() const {
  switch (kind) {
    case Kind::Traversal:
      return fmt::format("path traversal blocked: {} resolves outside project root {}", first,
                         second);
    case Kind::Denied:
      return fmt::format("access denied: {} matches deny pattern {}", first, second);
    case Kind::Resolution: return "path resolution failed: " + first;
  }
  return first;
}

std::string PlanTransitionError::to_string() const {
  return fmt::format("invalid plan state transition from {} to {}", from, to);
}

std::string MemoryRecallError::to_string() const {
  switch (kind) {
    case Kind::EmbedFailed: return "memory recall could not embed the query: " + message;
    case Kind::Refused: return "memory recall refused: " + message;
    case Kind::Failed: return "memory recall failed: " + message;
  }
  // For a kind outside the enum the bare message is still returned, so the cause is not lost.
  return message;
}

}  // namespace verided::pellix::llm
