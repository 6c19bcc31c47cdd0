// How far an agent is trusted: the trust level, the capabilities, the five named postures,
// the legacy constraint flags, the resource limits and the trust posture that combines
// them, with their JSON forms. These travel inside trust blocks, genesis blocks, delegation
// records and lineage records. Each record has a value writer (members in key order), a
// text writer (declaration order, no whitespace) and readers of documents and of text.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace verided::vrix {

using core::json::Json;
using JsonError = core::json::Error;

enum class TrustLevel : std::uint8_t { Untrusted = 0, Restricted = 1, Supervised = 2, Autonomous = 3, Full = 4 };

// "Untrusted" ... "Full": the JSON name.
std::string_view json_name(TrustLevel level);
std::optional<TrustLevel> match_trust_level(std::string_view name);

enum class Capability : std::uint8_t {
  LlmCall = 0,
  ToolCall,
  ExternalApiCall,
  FileRead,
  FileWrite,
  DatabaseRead,
  DatabaseWrite,
  Delegation,
  CodeExecution,
  TrustManagement,
};
inline constexpr std::size_t kCapabilityCount = 10;

std::string_view json_name(Capability capability);
std::optional<Capability> match_capability(std::string_view name);
// The lowest level at which the capability is granted.
TrustLevel minimum_level(Capability capability);
// Every capability granted at `level`, in number order; none at Untrusted.
std::vector<Capability> capabilities_for_level(TrustLevel level);
Json capabilities_to_value(const std::vector<Capability>& list);

// The five named postures, from the least autonomy to the most.
enum class Posture : std::uint8_t { PseudoAgent, Supervised, SharedPlanning, ContinuousInsight, Delegated };

// "pseudo_agent", "supervised", "shared_planning", "continuous_insight", "delegated".
std::string_view json_name(Posture posture);
// The snake-case names and their aliases ("PseudoAgent", "pseudo", "tool", "autonomous", ...).
std::optional<Posture> match_posture(std::string_view name);
TrustLevel trust_level_of(Posture posture);

struct ConstraintDimensions {
  bool allow_network = false;
  bool allow_filesystem = false;
  bool allow_code_execution = false;
  bool allow_state_mutation = false;
  bool allow_delegation = false;
  std::uint64_t max_context_tokens = 0;
  std::optional<std::vector<std::string>> allowed_tools;
  bool reasoning_required = false;

  Json to_value() const;
  std::string serialize() const;
  void write_text(std::string& out) const;
  static Result<ConstraintDimensions, JsonError> from_value(const Json& value);
  static Result<ConstraintDimensions, JsonError> deserialize(std::string_view text);

  static constexpr auto json_record() {
    using CD = ConstraintDimensions;
    namespace j = core::json;
    return j::record<CD>("ConstraintDimensions", j::required("allow_network", &CD::allow_network),
                         j::required("allow_filesystem", &CD::allow_filesystem),
                         j::required("allow_code_execution", &CD::allow_code_execution),
                         j::required("allow_state_mutation", &CD::allow_state_mutation),
                         j::required("allow_delegation", &CD::allow_delegation),
                         j::required("max_context_tokens", &CD::max_context_tokens),
                         j::optional_member("allowed_tools", &CD::allowed_tools),
                         j::optional("reasoning_required", &CD::reasoning_required));
  }
  friend bool operator==(const ConstraintDimensions&, const ConstraintDimensions&) = default;
};

inline constexpr std::uint64_t kUnlimited = UINT64_MAX;

struct ResourceLimits {
  std::uint64_t max_llm_calls = 0;
  std::uint64_t max_tool_calls = 0;
  std::uint64_t max_total_tokens = 0;
  std::uint64_t max_execution_secs = 0;

  Json to_value() const;
  void write_text(std::string& out) const;
  static Result<ResourceLimits, JsonError> from_value(const Json& value);
  static Result<ResourceLimits, JsonError> deserialize(std::string_view text);

  static constexpr auto json_record() {
    using RL = ResourceLimits;
    namespace j = core::json;
    return j::record<RL>("ResourceLimits", j::required("max_llm_calls", &RL::max_llm_calls),
                         j::required("max_tool_calls", &RL::max_tool_calls),
                         j::required("max_total_tokens", &RL::max_total_tokens),
                         j::required("max_execution_secs", &RL::max_execution_secs));
  }
  friend bool operator==(const ResourceLimits&, const ResourceLimits&) = default;
};

struct TrustPosture {
  TrustLevel level = TrustLevel::Untrusted;
  ConstraintDimensions constraints;
  ResourceLimits resource_limits;
  std::vector<Capability> capabilities;

  // The fixed posture of a level: its flags, context budget, tool list, limits (the largest
  // number meaning unlimited) and capabilities.
  static TrustPosture for_level(TrustLevel level);

  Json to_value() const;
  void write_text(std::string& out) const;
  static Result<TrustPosture, JsonError> from_value(const Json& value);
  static Result<TrustPosture, JsonError> deserialize(std::string_view text);

  static constexpr auto json_record() {
    using TP = TrustPosture;
    namespace j = core::json;
    return j::record<TP>("TrustPosture", j::required("level", &TP::level),
                         j::required("constraints", &TP::constraints),
                         j::required("resource_limits", &TP::resource_limits),
                         j::required("capabilities", &TP::capabilities));
  }
  friend bool operator==(const TrustPosture&, const TrustPosture&) = default;
};

// The defaults each level comes with: its constraint flags, its resource limits, and the
// posture that combines them with the level's capabilities.
ConstraintDimensions constraints_for_level(TrustLevel level);
ResourceLimits limits_for_level(TrustLevel level);
TrustPosture posture_for_level(TrustLevel level);

}  // namespace verided::vrix

namespace verided::core::json {

template <>
struct FieldReader<vrix::TrustLevel> {
  static bool read(Reader& r, vrix::TrustLevel& out);
};
template <>
struct FieldReader<vrix::Capability> {
  static bool read(Reader& r, vrix::Capability& out);
};
template <>
struct FieldReader<vrix::Posture> {
  static bool read(Reader& r, vrix::Posture& out);
};

}  // namespace verided::core::json
