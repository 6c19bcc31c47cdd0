/*
 * Checks plan gradients, looks up the thresholds that apply to a dimension, and converts
 * gradients, zones, durations and resource snapshots to JSON. Validation runs from single
 * threshold to flag/hold pair to whole gradient, and the first refusal is returned unchanged up
 * that chain. Reading goes through the json_record() description while writing is spelled out by
 * hand, so a field added to one of these records must be added in both places. Deserializing does
 * not validate, so a caller that needs a valid gradient must call validate() afterwards.
 */
#include "pellix/l3/gradient.hpp"

#include <cmath>

#include "pellix/l3/internal/json_in.hpp"
#include "pellix/l3/internal/json_out.hpp"

namespace verided::core::json {

// The index found in the name table becomes the enum value, so kGradientZoneNames must keep the
// order of the enumerators: "Held" is entry 2 and GradientZone::Held is 2. On failure out keeps
// its earlier value.
bool FieldReader<pellix::l3::GradientZone>::read(Reader& r, pellix::l3::GradientZone& out) {
  std::size_t index = 0;
  if (!pellix::l3::detail::read_unit_enum(r, pellix::l3::kGradientZoneNames, index)) return false;
  out = static_cast<pellix::l3::GradientZone>(index);
  return true;
}

}  // namespace verided::core::json

namespace verided::pellix::l3 {

namespace {

using GradientKind = EnvelopeTrackerError::Kind;

Result<void, EnvelopeTrackerError> check_threshold(const std::string& name, double value) {
  // This must come before the range test: both comparisons are false for NaN, which would
  // otherwise pass as a valid threshold.
  if (!std::isfinite(value)) return unexpected(EnvelopeTrackerError::named(GradientKind::NonFiniteThreshold, name, value));
  if (value < 0.0 || value > 1.0) {
    return unexpected(EnvelopeTrackerError::named(GradientKind::ThresholdOutOfRange, name, value));
  }
  return {};
}

Result<void, EnvelopeTrackerError> check_pair(const std::string& flag_name, double flag, const std::string& hold_name,
                                              double hold) {
  if (auto ok = check_threshold(flag_name, flag); !ok) return ok;
  if (auto ok = check_threshold(hold_name, hold); !ok) return ok;
  // Equal thresholds are refused too: 0.95 and 0.95 fails, while the default 0.80 and 0.95 passes.
  // Both values are known to be finite here, so the comparison is meaningful.
  if (flag >= hold) return unexpected(EnvelopeTrackerError::value(GradientKind::FlagNotBelowHold, flag, hold));
  return {};
}

}  // namespace

Result<void, EnvelopeTrackerError> PlanGradient::validate() const {
  if (auto ok = check_pair("budget_flag_threshold", budget_flag_threshold, "budget_hold_threshold",
                           budget_hold_threshold);
      !ok) {
    return ok;
  }
  // AutoApproved and Flagged are refused. The offending zone travels in the error as a byte so
  // that message() can name it.
  if (after_retry_exhaustion != GradientZone::Held && after_retry_exhaustion != GradientZone::Blocked) {
    EnvelopeTrackerError e = EnvelopeTrackerError::of(GradientKind::InvalidRetryExhaustionZone);
    e.zone = static_cast<std::uint8_t>(after_retry_exhaustion);
    return unexpected(e);
  }
  if (optional_node_failure == GradientZone::Blocked) {
    return unexpected(EnvelopeTrackerError::of(GradientKind::OptionalFailureBlocked));
  }
  if (resolution_timeout == Duration{}) return unexpected(EnvelopeTrackerError::of(GradientKind::ZeroResolutionTimeout));
  // The map iterates in key order, so with several bad entries the alphabetically first dimension
  // is reported. The prefix makes the name specific, such as "tokens.flag_threshold" for an entry
  // called "tokens".
  for (const auto& [dimension, t] : dimension_thresholds) {
    if (auto ok = check_pair(dimension + ".flag_threshold", t.flag_threshold, dimension + ".hold_threshold",
                             t.hold_threshold);
        !ok) {
      return ok;
    }
  }
  return {};
}

// An entry replaces both global values together; there is no mixing of one global and one own
// threshold. The key is copied to a std::string because this map's default comparator cannot look
// up a string_view.
DimensionGradient PlanGradient::thresholds_for(std::string_view dimension) const {
  auto it = dimension_thresholds.find(std::string(dimension));
  if (it != dimension_thresholds.end()) return it->second;
  return {budget_flag_threshold, budget_hold_threshold};
}

void write_json(std::string& out, GradientZone zone) { core::json::write_string(out, zone_name(zone)); }

void write_json(std::string& out, const Duration& d) {
  out += '{';
  detail::key(out, "secs");
  core::json::write_unsigned(out, d.secs);
  detail::key(out, "nanos");
  core::json::write_unsigned(out, d.nanos);
  out += '}';
}

// key() decides on the comma from the last character written, so each '{' must be appended
// directly before its first member.
void write_json(std::string& out, const PlanGradient& g) {
  using detail::key;
  out += '{';
  key(out, "retry_budget");
  core::json::write_unsigned(out, g.retry_budget);
  key(out, "after_retry_exhaustion");
  write_json(out, g.after_retry_exhaustion);
  key(out, "resolution_timeout");
  write_json(out, g.resolution_timeout);
  key(out, "optional_node_failure");
  write_json(out, g.optional_node_failure);
  key(out, "budget_flag_threshold");
  detail::write_number(out, g.budget_flag_threshold);
  key(out, "budget_hold_threshold");
  detail::write_number(out, g.budget_hold_threshold);
  key(out, "dimension_thresholds");
  out += '{';
  for (const auto& [name, t] : g.dimension_thresholds) {
    key(out, name);
    out += '{';
    key(out, "flag_threshold");
    detail::write_number(out, t.flag_threshold);
    key(out, "hold_threshold");
    detail::write_number(out, t.hold_threshold);
    out += '}';
  }
  // Closes dimension_thresholds and then the gradient. With no entries the text ends in
  // "dimension_thresholds":{}}.
  out += "}}";
}

void write_json(std::string& out, const ResourceSnapshot& s) {
  using detail::key;
  out += '{';
  key(out, "financial_spent");
  detail::write_number(out, s.financial_spent);
  key(out, "actions_executed");
  core::json::write_unsigned(out, s.actions_executed);
  key(out, "elapsed_seconds");
  detail::write_number(out, s.elapsed_seconds);
  key(out, "messages_sent");
  core::json::write_unsigned(out, s.messages_sent);
  out += '}';
}

std::string PlanGradient::serialize() const {
  std::string out;
  write_json(out, *this);
  return out;
}

Result<PlanGradient, core::json::Error> PlanGradient::deserialize(std::string_view text) {
  return core::json::read<PlanGradient>(text);
}

}  // namespace verided::pellix::l3
