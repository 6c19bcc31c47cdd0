/*
 * Turns a trust level into its default permissions and limits, and converts these records to and
 * from JSON. Fixed tables drive it: an enum's number is the index into its name table, its minimum
 * level or its defaults row, so enum order and table order must change together. posture_for_level
 * joins the constraints, limits and capabilities derived from one level. Each record can be
 * written as a JSON value or appended as text to a caller's string. The enum field readers at the
 * end use the same name tables, so written names read back.
 */
#include "vrix/trust_posture.hpp"

#include <array>
#include <limits>

#include "vrix/record_fields.hpp"
#include "vrix/record_text.hpp"

namespace verided::vrix {

namespace {

// Indexed by TrustLevel's number for writing, and cast back from the index for reading; reordering
// entries would silently change the meaning of stored levels.
constexpr std::array<std::string_view, 5> kTrustLevels{"Untrusted", "Restricted", "Supervised", "Autonomous",
                                                       "Full"};
// Follows Capability's declaration order, because match_capability and the field reader cast the
// found index straight to the enum.
constexpr std::array<std::string_view, kCapabilityCount> kCapabilities{
    "LlmCall",      "ToolCall",      "ExternalApiCall", "FileRead",      "FileWrite",
    "DatabaseRead", "DatabaseWrite", "Delegation",      "CodeExecution", "TrustManagement"};
// Runs parallel to kCapabilities: entry 3 makes FileRead need Autonomous, and entry 8 makes
// CodeExecution need Full. A new capability needs an entry at the same position in both tables.
constexpr std::array<TrustLevel, kCapabilityCount> kMinimumLevels{
    TrustLevel::Restricted, TrustLevel::Supervised, TrustLevel::Supervised, TrustLevel::Autonomous,
    TrustLevel::Autonomous, TrustLevel::Supervised, TrustLevel::Supervised, TrustLevel::Autonomous,
    TrustLevel::Full,       TrustLevel::Full};
// The one name written for each posture, indexed by Posture's number. Each also appears in
// kPostureNames, so output can be read back.
constexpr std::array<std::string_view, 5> kPostures{"pseudo_agent", "supervised", "shared_planning",
                                                    "continuous_insight", "delegated"};
// Every name a posture is read by, in the order refusals list them, with its posture.
constexpr std::array<std::string_view, 14> kPostureNames{
    "PseudoAgent", "pseudo",     "pseudo_agent",       "Supervised", "supervised", "tool",       "SharedPlanning",
    "shared_planning", "ContinuousInsight", "autonomous", "continuous_insight", "Delegated", "delegated",
    "delegating"};
// Runs parallel to kPostureNames, since several names share a posture and an index there is not a
// posture number. Name 5, "tool", gives Supervised; name 9, "autonomous", gives ContinuousInsight.
constexpr std::array<Posture, 14> kPostureOfName{
    Posture::PseudoAgent,       Posture::PseudoAgent,       Posture::PseudoAgent,       Posture::Supervised,
    Posture::Supervised,        Posture::Supervised,        Posture::SharedPlanning,    Posture::SharedPlanning,
    Posture::ContinuousInsight, Posture::ContinuousInsight, Posture::ContinuousInsight, Posture::Delegated,
    Posture::Delegated,         Posture::Delegated};

// Compares exactly, case included, and returns the first matching position, or nullopt when no
// entry matches. Callers rely on that position to index a parallel table or to cast to an enum.
template <std::size_t N>
std::optional<std::size_t> find_name_index(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

template <class T>
Result<T, JsonError> read_record_text(std::string_view text) {
  return core::json::read<T>(text);
}

}  // namespace

// The level must be one of the five declared values; the lookup does no range check.
std::string_view json_name(TrustLevel level) { return kTrustLevels[static_cast<std::size_t>(level)]; }

std::optional<TrustLevel> match_trust_level(std::string_view name) {
  auto i = find_name_index(kTrustLevels, name);
  if (!i) return std::nullopt;
  return static_cast<TrustLevel>(*i);
}

std::string_view json_name(Capability capability) { return kCapabilities[static_cast<std::size_t>(capability)]; }

std::optional<Capability> match_capability(std::string_view name) {
  auto i = find_name_index(kCapabilities, name);
  if (!i) return std::nullopt;
  return static_cast<Capability>(*i);
}

TrustLevel minimum_level(Capability capability) { return kMinimumLevels[static_cast<std::size_t>(capability)]; }

// Walks capabilities by number, which fixes the order of the list and so of its JSON. Supervised,
// for example, yields LlmCall, ToolCall, ExternalApiCall, DatabaseRead and DatabaseWrite. Levels
// are cumulative, because a capability stays granted at every level above its minimum.
std::vector<Capability> capabilities_for_level(TrustLevel level) {
  std::vector<Capability> out;
  if (level == TrustLevel::Untrusted) return out;
  for (std::size_t i = 0; i < kCapabilityCount; ++i) {
    if (kMinimumLevels[i] <= level) out.push_back(static_cast<Capability>(i));
  }
  return out;
}

namespace {

// Rows are filled by position, so inserting or swapping fields here shifts the meaning of the
// numbers in kPostureLevelRows. The five flags share one type, and a swap among them would still
// compile.
struct PostureLevelRow {
  bool network, filesystem, code_execution, state_mutation, delegation;
  std::uint64_t max_context_tokens;
  bool tools_listed;  // an empty allow-list of tools rather than none at all
  std::uint64_t llm_calls, tool_calls, total_tokens, execution_secs;
};

// Equal to kUnlimited, the value that VerificationConfig::evaluate recognises as having no limit;
// the two must stay the same.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// One row per TrustLevel, lowest first. The third row, Supervised, allows network and state
// mutation, a 16384-token context, 50 LLM calls, 20 tool calls, 100000 total tokens and 300
// seconds.
constexpr PostureLevelRow kPostureLevelRows[] = {
    {false, false, false, false, false, 0, true, 0, 0, 0, 0},
    {false, false, false, false, false, 4096, true, 5, 0, 8192, 30},
    {true, false, false, true, false, 16384, false, 50, 20, 100000, 300},
    {true, true, false, true, true, 65536, false, 500, 200, 1000000, 3600},
    {true, true, true, true, true, 131072, false, kNoLimit, kNoLimit, kNoLimit, kNoLimit},
};

const PostureLevelRow& posture_level_row(TrustLevel level) {
  return kPostureLevelRows[static_cast<std::size_t>(level)];
}

}  // namespace

ConstraintDimensions constraints_for_level(TrustLevel level) {
  const PostureLevelRow& row = posture_level_row(level);
  ConstraintDimensions out;
  out.allow_network = row.network;
  out.allow_filesystem = row.filesystem;
  out.allow_code_execution = row.code_execution;
  out.allow_state_mutation = row.state_mutation;
  out.allow_delegation = row.delegation;
  out.max_context_tokens = row.max_context_tokens;
  // Creates a present but empty list, which differs from an absent one: it is written as a list,
  // while the absent one is written as null. Untrusted and Restricted get the empty list.
  if (row.tools_listed) out.allowed_tools.emplace();
  out.reasoning_required = false;
  return out;
}

ResourceLimits limits_for_level(TrustLevel level) {
  const PostureLevelRow& row = posture_level_row(level);
  // Filled by position, so the arguments must follow ResourceLimits' declaration order; all four
  // are the same integer type and a mix-up would compile.
  return ResourceLimits{row.llm_calls, row.tool_calls, row.total_tokens, row.execution_secs};
}

TrustPosture posture_for_level(TrustLevel level) {
  // Constraints and limits come from the same row and the capabilities from kMinimumLevels, so a
  // change to one table may need a matching change in the other. Delegation, for instance, starts
  // at Autonomous in both.
  return TrustPosture{level, constraints_for_level(level), limits_for_level(level), capabilities_for_level(level)};
}

TrustPosture TrustPosture::for_level(TrustLevel level) { return posture_for_level(level);
}

Json capabilities_to_value(const std::vector<Capability>& list) {
  Json::Array out;
  out.reserve(list.size());
  for (Capability c : list) out.emplace_back(json_name(c));
  return Json(std::move(out));
}

std::string_view json_name(Posture posture) { return kPostures[static_cast<std::size_t>(posture)]; }

// Accepts aliases that json_name does not write, so a name may change on a round trip: "tool" is
// read as Supervised and written as "supervised".
std::optional<Posture> match_posture(std::string_view name) {
  auto i = find_name_index(kPostureNames, name);
  if (!i) return std::nullopt;
  return kPostureOfName[*i];
}

// Maps by number, not by name: Posture::Supervised is 1 and gives TrustLevel::Restricted, while
// SharedPlanning is 2 and gives TrustLevel::Supervised. Both enums must keep five values in the
// same ascending order.
TrustLevel trust_level_of(Posture posture) { return static_cast<TrustLevel>(static_cast<std::uint8_t>(posture)); }

// ---- ConstraintDimensions ----

Json ConstraintDimensions::to_value() const {
  return Json(core::json::JsonObject{
      {"allow_code_execution", allow_code_execution},
      {"allow_delegation", allow_delegation},
      {"allow_filesystem", allow_filesystem},
      {"allow_network", allow_network},
      {"allow_state_mutation", allow_state_mutation},
      {"allowed_tools", allowed_tools ? text_list_value(*allowed_tools) : Json()},
      {"max_context_tokens", max_context_tokens},
      {"reasoning_required", reasoning_required},
  });
}

// Appends to `out` without clearing it, which lets TrustPosture embed this record in its own text.
// The member order differs from to_value, so the two forms are not interchangeable byte for byte.
void ConstraintDimensions::write_text(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("allow_network").boolean(allow_network);
  w.key("allow_filesystem").boolean(allow_filesystem);
  w.key("allow_code_execution").boolean(allow_code_execution);
  w.key("allow_state_mutation").boolean(allow_state_mutation);
  w.key("allow_delegation").boolean(allow_delegation);
  w.key("max_context_tokens").unsigned_int(max_context_tokens);
  // The key is written even when there is no list, so the text has the same members for any value.
  w.key("allowed_tools");
  if (allowed_tools) {
    w.strings(*allowed_tools);
  } else {
    w.null();
  }
  w.key("reasoning_required").boolean(reasoning_required);
  w.close();
}

std::string ConstraintDimensions::serialize() const {
  std::string out;
  write_text(out);
  return out;
}

Result<ConstraintDimensions, JsonError> ConstraintDimensions::from_value(const Json& value) {
  return core::json::read_document<ConstraintDimensions>(value);
}

Result<ConstraintDimensions, JsonError> ConstraintDimensions::deserialize(std::string_view text) {
  return read_record_text<ConstraintDimensions>(text);
}

// ---- ResourceLimits ----

Json ResourceLimits::to_value() const {
  return Json(core::json::JsonObject{
      {"max_execution_secs", max_execution_secs},
      {"max_llm_calls", max_llm_calls},
      {"max_tool_calls", max_tool_calls},
      {"max_total_tokens", max_total_tokens},
  });
}

// Begins with max_llm_calls, whereas to_value begins with max_execution_secs; keep this order if
// the exact text matters to a consumer.
void ResourceLimits::write_text(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("max_llm_calls").unsigned_int(max_llm_calls);
  w.key("max_tool_calls").unsigned_int(max_tool_calls);
  w.key("max_total_tokens").unsigned_int(max_total_tokens);
  w.key("max_execution_secs").unsigned_int(max_execution_secs);
  w.close();
}

Result<ResourceLimits, JsonError> ResourceLimits::from_value(const Json& value) {
  return core::json::read_document<ResourceLimits>(value);
}

Result<ResourceLimits, JsonError> ResourceLimits::deserialize(std::string_view text) {
  return read_record_text<ResourceLimits>(text);
}

// ---- TrustPosture ----

Json TrustPosture::to_value() const {
  return Json(core::json::JsonObject{
      {"capabilities", capabilities_to_value(capabilities)},
      {"constraints", constraints.to_value()},
      {"level", json_name(level)},
      {"resource_limits", resource_limits.to_value()},
  });
}

void TrustPosture::write_text(std::string& out) const {
  RecordText w(out);
  w.open();
  w.key("level").string(json_name(level));
  w.key("constraints");
  // The nested record goes into the same string that `w` writes to, so this call must directly
  // follow its key; anything written between them would break the JSON.
  constraints.write_text(out);
  w.key("resource_limits");
  resource_limits.write_text(out);
  w.key("capabilities").raw("[");
  // The brackets and commas are raw text here, so the loop places separators itself: before each
  // entry except the first. An empty list gives "[]".
  for (std::size_t i = 0; i < capabilities.size(); ++i) {
    if (i > 0) w.raw(",");
    w.string(json_name(capabilities[i]));
  }
  w.raw("]").close();
}

Result<TrustPosture, JsonError> TrustPosture::from_value(const Json& value) {
  return core::json::read_document<TrustPosture>(value);
}

Result<TrustPosture, JsonError> TrustPosture::deserialize(std::string_view text) {
  return read_record_text<TrustPosture>(text);
}

}  // namespace verided::vrix

namespace verided::core::json {

// Leaves `out` unchanged when the name is not read. The name tables are local to this source file,
// so these readers have to be defined here too.
bool FieldReader<vrix::TrustLevel>::read(Reader& r, vrix::TrustLevel& out) {
  std::size_t index = 0;
  if (!read_unit_enum(r, vrix::kTrustLevels, index)) return false;
  out = static_cast<vrix::TrustLevel>(index);
  return true;
}

bool FieldReader<vrix::Capability>::read(Reader& r, vrix::Capability& out) {
  std::size_t index = 0;
  if (!read_unit_enum(r, vrix::kCapabilities, index)) return false;
  out = static_cast<vrix::Capability>(index);
  return true;
}

bool FieldReader<vrix::Posture>::read(Reader& r, vrix::Posture& out) {
  std::size_t index = 0;
  // The index is a position among all accepted names, so it goes through kPostureOfName rather
  // than a cast: "shared_planning" is name 7 but posture 2.
  if (!read_unit_enum(r, vrix::kPostureNames, index)) return false;
  out = vrix::kPostureOfName[index];
  return true;
}

}  // namespace verided::core::json
