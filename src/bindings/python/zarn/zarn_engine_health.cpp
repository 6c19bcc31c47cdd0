// The engine object's advisory envelope checks. They read only their arguments and return
// one warning value per finding, in the engine's order; nothing is ever refused.
#include <utility>

#include <fmt/format.h>

#include "bindings/python/zarn/zarn_args.hpp"
#include "bindings/python/zarn/zarn_engine_methods.hpp"
#include "governance/envelope_health.hpp"

namespace verided::py::zarn {

namespace zarn_engine_health_ops {

// Reads envelope JSON, or pairs of action and zone, into governance types, runs one governance
// check on them and copies the findings into Python values. The engine parameter is unnamed
// throughout, so no engine state affects the outcome. The three envelope checks share one reader;
// the two that yield degenerate warnings share their converter with the gradient check. In the
// gradient check the pair shapes must be verified before the pairs are indexed.
Result<::verided::vrix::constraints::ConstraintEnvelope, ErrorValue> read_envelope(std::string_view envelope_json) {
  auto envelope = ::verided::vrix::constraints::ConstraintEnvelope::deserialize(envelope_json);
  if (!envelope) return unexpected(value_error(envelope.error().to_string()));
  return std::move(*envelope);
}

// The Python `kind` is filled from the finding's `dimension`. No findings give an empty list, not
// an error.
std::vector<PyDegenerateWarning> degenerate_values(std::vector<governance::DegenerateWarning> found) {
  std::vector<PyDegenerateWarning> out;
  out.reserve(found.size());
  for (auto& warning : found) {
    PyDegenerateWarning value;
    value.kind = std::move(warning.dimension);
    value.message = std::move(warning.message);
    out.push_back(std::move(value));
  }
  return out;
}

// Matches the exact lower-case name and uses its position as the enum value: "held" is found at
// index 2 and becomes `GradientZone` 2. The array must therefore keep the order of the enum;
// reordering either one alone would change zones silently.
Result<governance::GradientZone, ErrorValue> dereliction_zone(const std::string& name) {
  constexpr std::array<std::string_view, 4> kZones{"auto_approved", "flagged", "held", "blocked"};
  for (std::size_t i = 0; i < kZones.size(); ++i) {
    if (kZones[i] == name) return static_cast<governance::GradientZone>(i);
  }
  return unexpected(
      value_error(fmt::format("invalid zone '{}': must be one of auto_approved, flagged, held, blocked", name)));
}

// Each element must be a sequence of exactly two texts (action, zone); a refusal carries the
// argument's note, as the conversion's own refusals do.
Result<void, ErrorValue> check_pair_shape(const std::vector<std::vector<std::string>>& action_zones) {
  for (const auto& pair : action_zones) {
    // The caller reads `pair[0]` and `pair[1]` without a bounds check, so this test is what keeps
    // that valid. An outer list with no pairs passes.
    if (pair.size() != 2) {
      // The order of these three steps matters: raising makes the error pending, the note attaches
      // to the pending error, and only then is it taken up as the return value. For `["read"]` the
      // text says "got 1 items".
      type_error(fmt::format("expected a pair of (action, zone), got {} items", pair.size())).raise();
      add_note_to_pending("while processing 'action_zones'");
      return unexpected(pending_error());
    }
  }
  return {};
}

}  // namespace zarn_engine_health_ops

// Unreadable JSON is a `value_error`, so an empty list means that the check ran and found nothing.
Result<std::vector<PyDegenerateWarning>, ErrorValue> check_degenerate_envelope(const PyGovernanceEngine&,
                                                                               std::string_view envelope_json) {
  using namespace zarn_engine_health_ops;
  auto envelope = read_envelope(envelope_json);
  if (!envelope) return unexpected(std::move(envelope.error()));
  return degenerate_values(governance::check_degenerate_envelope(*envelope));
}

Result<std::vector<PyDegenerateWarning>, ErrorValue> check_passthrough_envelope(const PyGovernanceEngine&,
                                                                                std::string_view envelope_json) {
  using namespace zarn_engine_health_ops;
  auto envelope = read_envelope(envelope_json);
  if (!envelope) return unexpected(std::move(envelope.error()));
  return degenerate_values(governance::check_passthrough_envelope(*envelope));
}

Result<std::vector<PyDegenerateWarning>, ErrorValue> check_gradient_dereliction(
    const PyGovernanceEngine&, std::vector<std::vector<std::string>> action_zones,
    std::vector<std::string> never_delegated) {
  using namespace zarn_engine_health_ops;
  // All shapes are checked before any zone name: `[["a", "bad"], ["b"]]` reports the short second
  // pair, not the unknown zone in the first.
  if (auto shape = check_pair_shape(action_zones); !shape) return unexpected(std::move(shape.error()));
  // A vector of pairs keeps the caller's order and any repeated action, which a map would lose.
  std::vector<std::pair<std::string, governance::GradientZone>> pairs;
  pairs.reserve(action_zones.size());
  for (auto& pair : action_zones) {
    auto zone = dereliction_zone(pair[1]);
    // The first unknown zone ends the call, and the pairs gathered so far are dropped.
    if (!zone) return unexpected(std::move(zone.error()));
    pairs.emplace_back(std::move(pair[0]), *zone);
  }
  return degenerate_values(governance::check_gradient_dereliction(pairs, never_delegated));
}

// Builds its own values because these findings are another type, with `variant()` as the source of
// `kind`.
Result<std::vector<PyEnvelopeWarning>, ErrorValue> validate_envelope_health(const PyGovernanceEngine&,
                                                                            std::string_view envelope_json) {
  using namespace zarn_engine_health_ops;
  auto envelope = read_envelope(envelope_json);
  if (!envelope) return unexpected(std::move(envelope.error()));
  std::vector<PyEnvelopeWarning> out;
  // The loop keeps the returned list alive until it ends, so messages can be moved out of it.
  for (auto& warning : governance::validate_envelope_health(*envelope)) {
    PyEnvelopeWarning value;
    value.kind = std::string(warning.variant());
    value.message = std::move(warning.message);
    out.push_back(std::move(value));
  }
  return out;
}

}  // namespace verided::py::zarn
