// AuthFlowNode: runs a declared list of authentication steps (IP block list, MFA code,
// credentials, attempt count) and reports which passed, which failed and what each gave.
// Every step is parsed before any runs. The credential step verifies the password against
// an Argon2 PHC hash and the MFA step checks a current TOTP code of the step's secret;
// neither passes on presence alone. Stateless.
#include <array>
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "nodes/auth/auth_nodes.hpp"
#include "crypto/argon2_phc.hpp"
#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/auth/internal/otp.hpp"
#include "nodes/function_node.hpp"

namespace verided::nodes::auth {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using settings::SettingKind;
using workflow::ParamType;
using K = ParamType::Kind;

const workflow::NodeSettings& flow_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "steps",
       .kind = SettingKind::Array,
       .description = "Array of authentication step configurations",
       .required = true,
       .element = SettingKind::Object,
       .members = {{.key = "name", .kind = SettingKind::Text, .description = "The step's name (default step_<position>)"},
                   {.key = "type",
                    .kind = SettingKind::Word,
                    .description = "The step's check",
                    .words = {"ip_check", "mfa_check", "credential_check", "rate_limit_check"}},
                   {.key = "params", .kind = SettingKind::Object, .description = "What the step's check reads"}}},
      {.key = "stop_on_fail", .kind = SettingKind::Bool, .description = "Stop flow on first failure (default true)",
       .default_value = Value(true)},
  }};
  return declared;
}

std::vector<workflow::ParamDef> flow_outputs(Describe d) {
  return builtin::make_params(
      {{"authenticated", K::Boolean, false, std::nullopt, "Whether all steps passed"},
       {"completed_steps", ParamType::array_of(K::String), false, std::nullopt, "Names of completed steps"},
       {"failed_step", K::String, false, std::nullopt, "Name of the step that failed"},
       {"results", K::Object, false, std::nullopt, "Results from each step keyed by step name"}},
      d);
}

// The order matters: `parse_steps` stores a position in this array and `run_step` switches on it,
// so a reordering here must be made there too. `flow_settings` lists the same four words for the
// declaration.
constexpr std::array<std::string_view, 4> kStepTypes{"ip_check", "mfa_check", "credential_check", "rate_limit_check"};

// One step after parsing. It owns a copy of its parameters, so running it does not depend on the
// input array.
struct AuthStep {
  std::string name;
  std::size_t type;  // its position in kStepTypes
  ValueMap params;
};

// A step's outcome: its result object, or the failure message. A NodeError ends the run.
using StepOutcome = Result<ValueMap, std::string>;

// A String of at least one byte.
std::optional<std::string> non_empty(const ValueMap& params, std::string_view key) {
  // An empty text counts as a missing one, so a `code` of "" gives "MFA code is required" rather
  // than the complaint about its length.
  auto v = opt_str(params, key);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Compares the address as text, byte for byte, with each String in `blocked_ips`; entries of other
// kinds are passed over.
StepOutcome ip_check(const ValueMap& p) {
  const auto ip = non_empty(p, "ip_address");
  if (!ip) return std::unexpected(std::string("IP address is required"));
  if (const Value* blocked = p.find("blocked_ips"); blocked != nullptr && blocked->is_array())
    for (const Value& b : *blocked->if_array())
      if (b.is_string() && b.if_string()->view() == *ip) return std::unexpected(fmt::format("IP address {} is blocked", *ip));
  return ValueMap{{"ip_allowed", Value(true)}};
}

StepOutcome mfa_check(const ValueMap& p) {
  const auto code = non_empty(p, "code");
  if (!code) return std::unexpected(std::string("MFA code is required"));
  // The length is counted in bytes and only weeds out short codes early; `totp_matches` makes the
  // real decision.
  if (code->size() < 6) return std::unexpected(std::string("MFA code must be at least 6 digits"));
  const auto secret = non_empty(p, "secret");
  if (!secret) return std::unexpected(std::string("MFA secret is required"));
  auto key = otp::decode_base32_secret(*secret);
  // A secret that does not decode fails this step with the decoder's message; it does not end the
  // run.
  if (!key) return std::unexpected(key.error().message());
  const std::int64_t now = unix_seconds();
  // A clock set before 1970 is taken as 0, since a negative time cast to unsigned would become a
  // huge one.
  if (!otp::totp_matches(*key, *code, now < 0 ? 0 : static_cast<std::uint64_t>(now), otp::kDefaultPeriod,
                         otp::kDefaultDigits, otp::kDefaultWindow))
    return std::unexpected(std::string("MFA code is invalid"));
  return ValueMap{{"mfa_verified", Value(true)}};
}

// The username must be present and is echoed on success, but the verdict rests on the password and
// hash alone.
StepOutcome credential_check(const ValueMap& p) {
  const auto username = non_empty(p, "username");
  if (!username) return std::unexpected(std::string("username is required"));
  const auto password = non_empty(p, "password");
  if (!password) return std::unexpected(std::string("password is required"));
  const auto hash = non_empty(p, "password_hash");
  if (!hash) return std::unexpected(std::string("password_hash is required"));
  // The password goes first here, the reverse of `argon2::verify`, which takes the PHC string
  // first. A hash that cannot be checked and a password that does not match both fail the step,
  // with different messages.
  auto verified = crypto::argon2_phc::verify(*password, *hash);
  if (!verified) return std::unexpected(crypto::argon2_phc::verify_error_text(verified.error()));
  if (!*verified) return std::unexpected(std::string("invalid credentials"));
  return ValueMap{{"authenticated", Value(true)}, {"username", Value::from_string(std::string(*username))}};
}

// Has two layers of failure: the inner outcome fails the step, while the outer NodeError ends the
// whole run and is kept for parameters that cannot be used. The index serves only to name the
// parameter in such an error. No attempts are counted here; the caller supplies both numbers.
Result<StepOutcome, NodeError> rate_limit_check(const ValueMap& p, std::size_t index) {
  const auto named = [index](std::string_view key) { return fmt::format("steps[{}].params.{}", index, key); };
  VERIDED_TRY(max_given, node_config::integer_or(p, "max_attempts", 5, named("max_attempts")));
  VERIDED_TRY(current_given, node_config::integer_or(p, "current_attempts", 0, named("current_attempts")));
  const std::int64_t max = *max_given;
  const std::int64_t current = *current_given;
  // Reaching the limit already fails: with the default maximum of 5, a current count of 5 is
  // refused and 3 leaves 2 remaining.
  if (current >= max) return StepOutcome(std::unexpected(fmt::format("rate limit exceeded: {} >= {}", current, max)));
  std::int64_t remaining = 0;
  // Since `current` is below `max` here, only a negative count can overflow, as with a maximum of
  // INT64_MAX and a current count of -1.
  if (__builtin_sub_overflow(max, current, &remaining))
    return std::unexpected(NodeError::invalid_input(
        fmt::format("steps[{}].params", index), "attempt counts whose difference fits a signed 64-bit integer",
        fmt::format("max_attempts {} and current_attempts {}", max, current)));
  return StepOutcome(ValueMap{{"rate_limited", Value(false)}, {"remaining_attempts", Value(remaining)}});
}

// The first three checks return a bare StepOutcome, which becomes the success value of the outer
// result, so their failures never end the run. Position 3 falls to the default, and so would a
// fifth type added without its own case.
Result<StepOutcome, NodeError> run_step(const AuthStep& step, std::size_t index) {
  switch (step.type) {
    case 0: return ip_check(step.params);
    case 1: return mfa_check(step.params);
    case 2: return credential_check(step.params);
    default: return rate_limit_check(step.params, index);
  }
}

Result<std::vector<AuthStep>, NodeError> parse_steps(const core::Array& items) {
  // With no steps the loop in `run_flow` would never run and `authenticated` would keep its
  // initial true, so an empty list is refused.
  if (items.empty())
    return std::unexpected(NodeError::invalid_input(
        "steps", "non-empty array of step objects", "empty array (an authentication flow must declare at least one step)"));
  std::vector<AuthStep> parsed;
  parsed.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ValueMap* object = items[i].if_object();
    if (object == nullptr)
      return std::unexpected(
          node_config::wrong_kind(fmt::format("steps[{}]", i), "an object with 'name' and 'type' fields", items[i]));
    // Every step's type is read before any step runs: a misspelt one is refused with the
    // known types, never run as a failed or skipped step.
    const Value* type_value = object->find("type");
    // An explicit null type is reported as missing, just like an absent one.
    if (type_value == nullptr || type_value->is_null())
      return std::unexpected(NodeError::invalid_input(fmt::format("steps[{}].type", i), "string step type", "missing"));
    VERIDED_TRY(type, node_config::read_word(*type_value, fmt::format("steps[{}].type", i), kStepTypes));
    const Value* params_value = object->find("params");
    const ValueMap* params = params_value != nullptr ? params_value->if_object() : nullptr;
    if (params_value != nullptr && !params_value->is_null() && params == nullptr)
      return std::unexpected(node_config::wrong_kind(fmt::format("steps[{}].params", i), "an object", *params_value));
    // The default name uses the position from zero, so an unnamed first step is "step_0". Names
    // also key the results object.
    VERIDED_TRY(name, node_config::text_or(*object, "name", fmt::format("step_{}", i), fmt::format("steps[{}].name", i)));
    // Absent or null `params` become an empty map, leaving each check to report what it lacks or
    // use its defaults.
    parsed.push_back({std::move(*name), *type, params != nullptr ? *params : ValueMap{}});
  }
  return parsed;
}

// Parses all steps, then runs them in order, gathering names and results. A failed step is still a
// successful run of the node, reported through the outputs; only a NodeError returns early, and
// then nothing gathered so far is output.
async::Task<NodeResult> run_flow(const settings::Values&, settings::Values now, ValueMap in) {
  // The declaration has judged `steps` an array; each step is judged here.
  VERIDED_CO_TRY(steps, parse_steps(*node_config::find_array(in, "steps")));
  const bool stop_on_fail = now.flag("stop_on_fail");
  bool authenticated = true;
  core::Array completed;
  ValueMap results;
  std::optional<std::string> failed;
  for (std::size_t i = 0; i < steps->size(); ++i) {
    const AuthStep& step = (*steps)[i];
    VERIDED_CO_TRY(outcome, run_step(step, i));
    if (*outcome) {
      completed.emplace_back(step.name);
      results.insert(core::SharedText(step.name), Value(std::move(**outcome)));
      continue;
    }
    // A failed step also gets an entry in the results, holding its message under "error".
    results.insert(core::SharedText(step.name), Value(ValueMap{{"error", Value::from_string(std::move(outcome->error()))}}));
    authenticated = false;
    // When the flow goes on after a failure, a later one overwrites this name, so `failed_step` is
    // the last step that failed. `authenticated` never returns to true.
    failed = step.name;
    // If the second of three steps fails, stopping here leaves the third out of both
    // `completed_steps` and `results`; with the flag off it still runs and may be listed as
    // completed.
    if (stop_on_fail) break;
  }
  ValueMap out{{"authenticated", Value(authenticated)},
               {"completed_steps", Value(std::move(completed))},
               {"results", Value(std::move(results))}};
  // `failed_step` is left out altogether when every step passed.
  if (failed) out.insert("failed_step", Value::from_string(std::move(*failed)));
  co_return out;
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> auth_flow_factory() {
  return builtin::declared_function_factory(catalogue::row("AuthFlowNode", "auth"), flow_settings(),
                                            &flow_outputs, &run_flow);
}

}  // namespace verided::nodes::auth
