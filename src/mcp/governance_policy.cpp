/*
 * Reads, checks and writes the records that governance works with: tool policies, the
 * configuration, call contexts and decisions. Reading goes member by member through small helpers
 * that yield a value or a message saying what was found and what was expected, and the first
 * failure ends it. Limits of meaning, such as a max_cost below zero, are left to validate(), which
 * the configuration runs for each of its policies. The order of clearance levels and the rule for
 * which decision levels let a call run are also kept here.
 */
#include "mcp/governance_policy.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/json/record.hpp"
#include "core/result_try.hpp"
#include "core/setting_words.hpp"
#include "core/text_forms.hpp"
#include "mcp/json_text.hpp"

namespace verided::mcp {

using core::json::Json;
using core::json::JsonObject;

namespace {

using ArgSet = std::set<std::string, std::less<>>;

// The position is the rank, from 0 for "public" to 4 for "top_secret", and clearance checks
// compare these positions. Reordering the words changes who passes.
constexpr std::array<std::string_view, 5> kClearanceLevels{"public", "restricted", "confidential", "secret",
                                                           "top_secret"};

Json policy_text_array(const ArgSet& items) {
  Json::Array out;
  // The set iterates in ascending order, so equal sets give equal arrays.
  for (const std::string& item : items) out.emplace_back(item);
  return Json(std::move(out));
}

Json policy_number_or_null(const std::optional<double>& value) {
  // JSON has no form for infinity or NaN, so both are written as null.
  if (!value || !std::isfinite(*value)) return Json();
  return Json(*value);
}

// Without a value the key is erased instead of being set to null, so later lookups find it absent.
// Metadata that is not an object has no such key and is left alone.
void set_or_remove_key(Json& metadata, std::string_view key, std::optional<std::string> value) {
  if (value) {
    // Metadata of any other type is replaced by an empty object, and its former value is lost.
    if (!metadata.is_object()) metadata = Json(JsonObject{});
    metadata.as_object().insert(std::string(key), Json(std::move(*value)));
  } else if (metadata.is_object()) {
    metadata.as_object().erase(key);
  }
}

// ---- reading

// What a JSON value is, in the wording of the reader's type errors: null, boolean `true`,
// integer `5`, floating point `5.0`, string "x", sequence, map.
std::string found_json(const Json& value) {
  if (const bool* b = value.if_bool()) return fmt::format("boolean `{}`", *b);
  if (const auto* i = value.if_int()) return fmt::format("integer `{}`", *i);
  if (const auto* u = value.if_uint()) return fmt::format("integer `{}`", *u);
  if (const double* f = value.if_float()) return fmt::format("floating point `{}`", core::text_forms::float_debug(*f));
  if (const std::string* text = value.if_string()) return "string " + core::text_forms::string_debug(*text);
  if (value.is_array()) return "sequence";
  if (value.is_object()) return "map";
  return "null";
}

// The number 5 where a text belongs gives "invalid type: integer `5`, expected a string".
std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found_json(found), expected);
}

// The member under `key`, or none when absent or null.
const Json* present_member(const Json& object, std::string_view key) {
  const Json* value = object.find(key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

// An absent or null member succeeds and leaves `out` as it was. A caller that must tell this from
// a text that was given has to test for the member itself.
Result<void, std::string> read_policy_text(const Json& object, std::string_view key, std::string& out) {
  const Json* value = present_member(object, key);
  if (value == nullptr) return {};
  if (!value->is_string()) return std::unexpected(invalid_type(*value, "a string"));
  out = value->as_string();
  return {};
}

// The argument sets, the description and the approval flag have no null form: a null is
// refused like any other wrong type.
Result<void, std::string> read_arg_set(const Json& object, std::string_view key, ArgSet& out) {
  // Uses find and not present_member, so that a null reaches the type check below and is refused.
  const Json* value = object.find(key);
  if (value == nullptr) return {};
  if (!value->is_array()) return std::unexpected(invalid_type(*value, "a sequence"));
  for (const Json& item : value->as_array()) {
    if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
    // Repeated names collapse into one. After a failure on a later item the earlier ones remain in
    // `out`; from_json then drops the whole policy.
    out.insert(item.as_string());
  }
  return {};
}

// An empty optional is a success meaning "not given", distinct from the error. Sign and finiteness
// are not checked here: validate() does that for max_cost, and the enforcer's ladder for a call's
// cost_estimate.
Result<std::optional<double>, std::string> read_optional_number(const Json& object, std::string_view key) {
  const Json* value = present_member(object, key);
  if (value == nullptr) return std::optional<double>();
  if (!value->is_number()) return std::unexpected(invalid_type(*value, "f64"));
  return std::optional<double>(value->as_number());
}

// An integer out of range is an "invalid value", anything else an "invalid type": -1 and
// 4294967296 give the first, 5.0 and a text the second. Zero is read without complaint and refused
// later by validate().
Result<std::optional<std::uint32_t>, std::string> read_rate_limit(const Json& object) {
  const Json* value = present_member(object, "rate_limit");
  if (value == nullptr) return std::optional<std::uint32_t>();
  std::uint64_t n = 0;
  if (const auto* u = value->if_uint()) n = *u;
  else if (const auto* i = value->if_int(); i != nullptr && *i >= 0) n = static_cast<std::uint64_t>(*i);
  else if (value->if_int() != nullptr)
    return std::unexpected(fmt::format("invalid value: {}, expected u32", found_json(*value)));
  else return std::unexpected(invalid_type(*value, "u32"));
  // Must precede the cast, which would wrap 4294967297 to a limit of 1.
  if (n > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(fmt::format("invalid value: {}, expected u32", found_json(*value)));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(n));
}

}  // namespace

// Matches the exact spelling only. Rank 0 is a real level, so callers must test whether the
// optional holds a value, not whether the number is zero.
std::optional<int> clearance_rank(std::string_view name) {
  for (std::size_t i = 0; i < kClearanceLevels.size(); ++i)
    if (kClearanceLevels[i] == name) return static_cast<int>(i);
  return std::nullopt;
}

// Returns the table's own spelling instead of the given word, so that clearance_rank, which
// compares exactly, recognizes the result.
Result<std::string, std::string> read_clearance_level(std::string_view word) {
  if (auto found = core::setting_words::find(word, kClearanceLevels)) return std::string(kClearanceLevels[*found]);
  return std::unexpected(
      core::setting_words::unknown_word_message("clearance_required", word, "a clearance level", kClearanceLevels));
}

Result<void, std::string> McpToolPolicy::validate() const {
  if (tool_name.empty()) return std::unexpected(std::string("tool_name must not be empty"));
  // Comes before the sign test because NaN < 0 is false, so NaN would get past that one.
  if (max_cost && !std::isfinite(*max_cost))
    return std::unexpected(fmt::format("max_cost must be finite, got {}", core::text_forms::float_display(*max_cost)));
  if (max_cost && *max_cost < 0)
    return std::unexpected(
        fmt::format("max_cost must be non-negative, got {}", core::text_forms::float_display(*max_cost)));
  // A limit of 0 would refuse every call, as the limiter admits only while the number of stamps is
  // below the limit.
  if (rate_limit && *rate_limit == 0) return std::unexpected(std::string("rate_limit must be >= 1, got 0"));
  return {};
}

// Leaves out members that are unset, empty or false. from_json reads an absent member as the
// default, so a policy that has only a name is written as its tool_name alone.
Json McpToolPolicy::to_json() const {
  JsonObject out;
  out.insert("tool_name", Json(tool_name));
  if (!allowed_args.empty()) out.insert("allowed_args", policy_text_array(allowed_args));
  if (!denied_args.empty()) out.insert("denied_args", policy_text_array(denied_args));
  if (max_cost) out.insert("max_cost", policy_number_or_null(max_cost));
  if (clearance_required) out.insert("clearance_required", Json(*clearance_required));
  if (rate_limit) out.insert("rate_limit", Json(static_cast<std::uint64_t>(*rate_limit)));
  if (!description.empty()) out.insert("description", Json(description));
  if (requires_approval) out.insert("requires_approval", Json(true));
  return Json(std::move(out));
}

// Unlike to_json, writes unset members as null or as empty values, so that all snapshots have the
// same keys.
Json McpToolPolicy::snapshot() const {
  return Json(JsonObject{
      {"allowed_args", policy_text_array(allowed_args)},
      {"clearance_required", clearance_required ? Json(*clearance_required) : Json()},
      {"denied_args", policy_text_array(denied_args)},
      {"description", Json(description)},
      {"max_cost", policy_number_or_null(max_cost)},
      {"rate_limit", rate_limit ? Json(static_cast<std::uint64_t>(*rate_limit)) : Json()},
      {"tool_name", Json(tool_name)},
  });
}

// Members it does not know are ignored; from_written_json is the strict form. Only tool_name is
// required, and ranges are left to validate().
Result<McpToolPolicy, std::string> McpToolPolicy::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type, expected struct McpToolPolicy"));
  McpToolPolicy policy;
  const Json* name = value.find("tool_name");
  if (name == nullptr) return std::unexpected(std::string("missing field `tool_name`"));
  if (!name->is_string()) return std::unexpected(invalid_type(*name, "a string"));
  policy.tool_name = name->as_string();
  if (auto read = read_arg_set(value, "allowed_args", policy.allowed_args); !read) return std::unexpected(read.error());
  if (auto read = read_arg_set(value, "denied_args", policy.denied_args); !read) return std::unexpected(read.error());
  VERIDED_TRY(cost, read_optional_number(value, "max_cost"));
  policy.max_cost = *cost;
  std::string clearance;
  if (auto read = read_policy_text(value, "clearance_required", clearance); !read) return std::unexpected(read.error());
  // The text is empty both when the member is absent and when it is given as "". Testing for the
  // member keeps the second case as a requirement, which the ladder refuses as not recognized,
  // instead of reading it as no requirement.
  if (present_member(value, "clearance_required") != nullptr) policy.clearance_required = std::move(clearance);
  VERIDED_TRY(rate, read_rate_limit(value));
  policy.rate_limit = *rate;
  if (const Json* description = value.find("description")) {
    if (!description->is_string()) return std::unexpected(invalid_type(*description, "a string"));
    policy.description = description->as_string();
  }
  if (const Json* approval = value.find("requires_approval")) {
    if (!approval->is_bool()) return std::unexpected(invalid_type(*approval, "a boolean"));
    policy.requires_approval = approval->as_bool();
  }
  return policy;
}

// Refuses unknown members before reading. A misspelled "max_cots" is thus an error here, whereas
// from_json would ignore it and yield a policy without a spending limit.
Result<McpToolPolicy, std::string> McpToolPolicy::from_written_json(const Json& value) {
  // Must list every member that from_json reads: a new one missing here would be refused as
  // unknown.
  static constexpr std::string_view kKeys[] = {"tool_name",          "allowed_args", "denied_args",
                                               "max_cost",           "clearance_required", "rate_limit",
                                               "description",        "requires_approval"};
  // Any other type skips the name check and gets its type error from from_json.
  if (value.is_object())
    for (const auto& [key, member] : value.as_object())
      if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
        return std::unexpected(core::json::detail::unknown_field(key, kKeys));
  return from_json(value);
}

Result<McpToolPolicy, std::string> McpToolPolicy::from_json_text(std::string_view text) {
  // The parsed value goes to the lenient from_json, so a member that it does not know is no error
  // there.
  VERIDED_TRY(value, parse_record_text(text));
  return from_json(*value);
}

// Only the upper-case words count: "deny" gives none, and the caller must decide what that means.
std::optional<McpDefaultPolicy> parse_default_policy(std::string_view text) {
  if (text == "DENY") return McpDefaultPolicy::Deny;
  if (text == "ALLOW") return McpDefaultPolicy::Allow;
  return std::nullopt;
}

Result<void, std::string> McpGovernanceConfig::validate() const {
  // GovernanceAuditLog would quietly raise 0 to 1; here the setting is reported instead.
  if (max_audit_entries == 0) return std::unexpected(std::string("max_audit_entries must be >= 1"));
  for (const auto& [key, policy] : tool_policies) {
    // The ladder finds a policy by its key, while the snapshot shows its tool_name. If the two
    // differed, a decision would name another tool's policy.
    if (key != policy.tool_name)
      return std::unexpected(
          fmt::format("tool_policies key '{}' does not match policy.tool_name '{}'", key, policy.tool_name));
    if (auto valid = policy.validate(); !valid) return valid;
  }
  return {};
}

// The ladder reads this key as the call's tenant, and the rate limiter puts it in its key when the
// context has no rate_subject.
void McpActionContext::set_tenant_id(std::optional<std::string> tenant) {
  set_or_remove_key(metadata, "tenant_id", std::move(tenant));
}

// Stored without a check: a word that is not a level is refused by the ladder when the tool
// requires clearance.
void McpActionContext::set_caller_clearance(std::optional<std::string> clearance) {
  set_or_remove_key(metadata, "caller_clearance", std::move(clearance));
}

// Only tool_name is required. rate_subject is not among the members read, so it has to be set by
// server code.
Result<McpActionContext, std::string> McpActionContext::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type, expected struct McpActionContext"));
  McpActionContext context;
  const Json* name = value.find("tool_name");
  if (name == nullptr) return std::unexpected(std::string("missing field `tool_name`"));
  if (!name->is_string()) return std::unexpected(invalid_type(*name, "a string"));
  context.tool_name = name->as_string();
  if (const Json* args = value.find("args")) context.args = *args;
  if (auto read = read_policy_text(value, "agent_id", context.agent_id); !read) return std::unexpected(read.error());
  // The default for a missing stamp, overwritten below when one is given. A given stamp also
  // becomes the instant that the rate window is measured from.
  context.timestamp = governance_now();
  // Present means a text: a null stamp is refused rather than read as "now".
  if (const Json* stamp = value.find("timestamp")) {
    if (!stamp->is_string())
      return std::unexpected(invalid_type(*stamp, "an RFC 3339 formatted date and time string"));
    auto parsed = core::parse_rfc3339(stamp->as_string());
    if (!parsed) return std::unexpected(fmt::format("invalid timestamp: {}", parsed.error()));
    context.timestamp = core::UtcTime::from(*parsed);
  }
  // A negative estimate is read without error; the ladder refuses it, so the outcome is an audited
  // decision and not a read failure.
  VERIDED_TRY(cost, read_optional_number(value, "cost_estimate"));
  context.cost_estimate = *cost;
  if (const Json* metadata = value.find("metadata")) context.metadata = *metadata;
  return context;
}

// Derived from the level each time, so the flag and the level cannot disagree, even after the
// enforcer changes a level to "held".
bool GovernanceDecision::allowed() const { return decision_permits_dispatch(level); }

Json GovernanceDecision::to_json() const {
  return Json(JsonObject{
      {"agent_id", Json(agent_id)},
      {"allowed", Json(allowed())},
      {"level", Json(level)},
      {"metadata", metadata},
      {"policy_snapshot", policy_snapshot ? *policy_snapshot : Json()},
      {"reason", Json(reason)},
      {"timestamp", Json(core::rfc3339_utc(timestamp))},
      {"tool_name", Json(tool_name)},
  });
}

// Names the levels that let a call run, so "held", "blocked" and any unknown or empty level do
// not.
bool decision_permits_dispatch(std::string_view level) { return level == "flagged" || level == "auto_approved"; }

core::UtcTime governance_now() {
  // The system clock's own tick differs between platforms, so it is converted to nanoseconds
  // explicitly.
  return core::UtcTime::from(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace verided::mcp
