/*
 * Exposes the gradient settings of plan execution, the threshold pair of one dimension and the
 * outcome of a classification as Python classes. Settings can enter by constructor, by JSON or by
 * a later per-dimension override, and these three routes meet in gradient_validated(), which lets
 * the native validate() decide before a Python object receives the value. Zones cross the boundary
 * as names, looked up on the way in and printed on the way out. Threshold pairs have their own
 * checks, and classifications are read-only views with no constructor.
 */
#include "bindings/python/plan/gradient.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/plan/arguments.hpp"
#include "bindings/python/plan/state.hpp"
#include "core/text_forms.hpp"

namespace verided::py::plan {

namespace l3 = ::verided::pellix::l3;

namespace {

// The first line is the signature CPython shows for the class. Its defaults repeat those given to
// arg() in define() below (2, "Held", 300.0, "Flagged", 0.80, 0.95), so a change to one must be
// made in the other as well.
constexpr const char kPlanGradientDoc[] =
    "PlanGradient(retry_budget=2, after_retry_exhaustion=\"Held\", resolution_timeout_secs=300.0, "
    "optional_node_failure=\"Flagged\", budget_flag_threshold=0.80, budget_hold_threshold=0.95)\n--\n\n"
    "Gradient configuration for plan execution.\n"
    "\n"
    "Controls how the tracker maps budget consumption fractions to gradient zones.\n"
    "\n"
    "Args:\n"
    "    retry_budget: how many retries before holding on a retryable failure.\n"
    "    after_retry_exhaustion: the zone once the retries are exhausted: \"Held\" or \"Blocked\".\n"
    "    resolution_timeout_secs: how long a held node waits to be resolved (must be > 0).\n"
    "    optional_node_failure: the zone of a failed optional node (not \"Blocked\").\n"
    "    budget_flag_threshold: consumption fraction (0.0 to 1.0) at which the zone becomes Flagged.\n"
    "    budget_hold_threshold: consumption fraction (0.0 to 1.0) at which the zone becomes Held.\n"
    "\n"
    "Example::\n"
    "\n"
    "    default = PlanGradient()\n"
    "    strict = PlanGradient(budget_flag_threshold=0.70, budget_hold_threshold=0.90)";
constexpr const char kDimensionGradientDoc[] =
    "DimensionGradient(flag_threshold, hold_threshold)\n--\n\n"
    "Per-dimension gradient thresholds.\n"
    "\n"
    "Overrides the global flag/hold thresholds for a specific dimension.\n"
    "\n"
    "Args:\n"
    "    flag_threshold: the consumption fraction at which the zone moves to Flagged.\n"
    "    hold_threshold: the consumption fraction at which the zone moves to Held.";
constexpr const char kGradientClassificationDoc[] =
    "Result of gradient classification for a node event.\n"
    "\n"
    "Contains the zone and recommended action.";

// Turns the native validation failure into a ValueError that carries the native message.
ErrorValue gradient_error(const l3::EnvelopeTrackerError& error) { return value_error(error.message()); }

// The match is exact and case-sensitive: "Held" is found, while "held" is refused with the list of
// valid names. Any known zone is accepted here; whether it suits the setting it is meant for is
// left to validate().
std::expected<l3::GradientZone, ErrorValue> gradient_zone_named(std::string_view name) {
  const auto& names = l3::kGradientZoneNames;
  auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end())
    return std::unexpected(
        value_error(fmt::format("unknown gradient zone: {}. Valid: AutoApproved, Flagged, Held, Blocked", name)));
  // The position in the name table becomes the enum value, so the table must keep the order of the
  // enumerators. A name found at index 2 yields the zone whose value is 2.
  return static_cast<l3::GradientZone>(found - names.begin());
}

// The single gate for complete gradients. It takes the value by move and gives it back wrapped
// when validate() accepts it, so callers should use the returned object and not the one they
// passed in.
std::expected<PyPlanGradient, ErrorValue> gradient_validated(l3::PlanGradient gradient) {
  if (auto ok = gradient.validate(); !ok) return std::unexpected(gradient_error(ok.error()));
  return PyPlanGradient{std::move(gradient)};
}

// Arguments are converted in a fixed order: the two zone names, then the timeout, then the checks
// on the whole gradient. With several bad arguments, the first in that order is the one reported.
std::expected<PyPlanGradient, ErrorValue> new_plan_gradient(CountArg<std::uint64_t> retry_budget, std::string after_retry_exhaustion,
                                                        AmountArg resolution_timeout_secs,
                                                        std::string optional_node_failure,
                                                        AmountArg budget_flag_threshold, AmountArg budget_hold_threshold) {
  auto exhausted = gradient_zone_named(after_retry_exhaustion);
  if (!exhausted) return std::unexpected(std::move(exhausted.error()));
  auto optional_zone = gradient_zone_named(optional_node_failure);
  if (!optional_zone) return std::unexpected(std::move(optional_zone.error()));
  // Refuses negative, non-finite and oversized values under the Python argument name. Zero passes
  // this step, so the rule that the timeout must be above zero rests on validate().
  auto timeout = seconds_to_duration("resolution_timeout_secs", resolution_timeout_secs);
  if (!timeout) return std::unexpected(std::move(timeout.error()));
  // Starts from the native defaults and overwrites the six settings the constructor takes.
  // Per-dimension thresholds are not among them; they are added through set_dimension_threshold.
  l3::PlanGradient gradient;
  gradient.retry_budget = retry_budget;
  gradient.after_retry_exhaustion = *exhausted;
  gradient.resolution_timeout = *timeout;
  gradient.optional_node_failure = *optional_zone;
  gradient.budget_flag_threshold = budget_flag_threshold;
  gradient.budget_hold_threshold = budget_hold_threshold;
  return gradient_validated(std::move(gradient));
}

// Takes two plain numbers, not a DimensionGradient object, so the checks of new_dimension_gradient
// do not run here; the pair is judged by validate() as part of the whole gradient.
std::expected<void, ErrorValue> gradient_set_dimension(PyPlanGradient& self, std::string dimension,
                                                        double flag_threshold, double hold_threshold) {
  // Works on a copy so that a refused override leaves self exactly as it was. Changing self
  // directly would keep the bad thresholds after the error.
  l3::PlanGradient candidate = self.gradient;
  // A second call for the same dimension replaces the earlier pair: "x" set to 0.5/0.8 and then to
  // 0.6/0.9 ends with the single entry 0.6/0.9.
  candidate.dimension_thresholds.insert_or_assign(std::move(dimension),
                                                  l3::DimensionGradient{flag_threshold, hold_threshold});
  auto checked = gradient_validated(std::move(candidate));
  if (!checked) return std::unexpected(std::move(checked.error()));
  // Reached after validation has passed; this assignment is the one point where self changes.
  self.gradient = std::move(checked->gradient);
  return {};
}

std::string gradient_to_json(const PyPlanGradient& self) { return self.gradient.serialize(); }

// Two kinds of failure are possible: text that cannot be read gives a read error, and readable
// text with unacceptable settings gives the validation error. Without the second step, JSON could
// bring in a gradient the constructor refuses.
std::expected<PyPlanGradient, ErrorValue> gradient_from_json(std::string_view s) {
  auto gradient = l3::PlanGradient::deserialize(s);
  if (!gradient) return std::unexpected(read_error(gradient.error()));
  return gradient_validated(std::move(*gradient));
}

std::uint64_t gradient_retry_budget(const PyPlanGradient& self) { return self.gradient.retry_budget; }
double gradient_flag(const PyPlanGradient& self) { return self.gradient.budget_flag_threshold; }
double gradient_hold(const PyPlanGradient& self) { return self.gradient.budget_hold_threshold; }
// Converts the stored duration back to floating-point seconds. The value was rounded to whole
// nanoseconds on the way in, so a finer fraction does not come back.
double gradient_timeout(const PyPlanGradient& self) { return self.gradient.resolution_timeout.as_secs_f64(); }

std::string gradient_repr(const PyPlanGradient& self) {
  return fmt::format("PlanGradient(flag={}, hold={}, retries={})",
                     core::text_forms::float_display(self.gradient.budget_flag_threshold),
                     core::text_forms::float_display(self.gradient.budget_hold_threshold), self.gradient.retry_budget);
}

// Both ends count as valid, so 0.0 and 1.0 pass, while 1.01, -0.1, NaN and the infinities do not.
bool gradient_unit_fraction(double x) { return std::isfinite(x) && x >= 0.0 && x <= 1.0; }

// The range is tested before the order, so 1.2/0.9 is reported as out of range and not as
// misordered. A pair such as 0.7/0.9 passes both tests.
std::expected<PyDimensionGradient, ErrorValue> new_dimension_gradient(double flag_threshold, double hold_threshold) {
  if (!gradient_unit_fraction(flag_threshold) || !gradient_unit_fraction(hold_threshold))
    return std::unexpected(value_error("thresholds must be finite values in [0.0, 1.0]"));
  // Equal thresholds are refused too: 0.9/0.9 would leave no room for a Flagged zone below Held.
  if (!(flag_threshold < hold_threshold)) return std::unexpected(value_error("flag_threshold must be < hold_threshold"));
  return PyDimensionGradient{l3::DimensionGradient{flag_threshold, hold_threshold}};
}

double dimension_flag(const PyDimensionGradient& self) { return self.thresholds.flag_threshold; }
double dimension_hold(const PyDimensionGradient& self) { return self.thresholds.hold_threshold; }
std::string dimension_repr(const PyDimensionGradient& self) {
  return fmt::format("DimensionGradient(flag={}, hold={})", core::text_forms::float_display(self.thresholds.flag_threshold),
                     core::text_forms::float_display(self.thresholds.hold_threshold));
}

std::string classification_zone(const PyGradientClassification& self) {
  return std::string(l3::zone_name(self.classification.zone));
}
// Uses the enum value as an index, so the name table must list the actions in the order of the
// enumerators; an action added to one needs its entry in the other.
std::string classification_action_type(const PyGradientClassification& self) {
  return std::string(l3::kGradientActionNames[static_cast<std::size_t>(self.classification.action)]);
}
// Gives the action type alone for Proceed and Retry, and otherwise appends the reason. A Hold with
// the reason "over budget" reads as its type name followed by ": over budget". Code that compares
// actions should use action_type, whose text does not vary with the reason.
std::string classification_action(const PyGradientClassification& self) {
  using A = l3::GradientClassification::Action;
  const A action = self.classification.action;
  // The reason is left out for these two even if the classification carries one.
  if (action == A::Proceed || action == A::Retry) return classification_action_type(self);
  return classification_action_type(self) + ": " + self.classification.reason;
}
std::string classification_repr(const PyGradientClassification& self) {
  return "GradientClassification(zone=" + classification_zone(self) + ", action=" + classification_action_type(self) +
         ")";
}

}  // namespace

}  // namespace verided::py::plan

namespace verided::py {

ClassDef<plan::PyPlanGradient> PyClass<plan::PyPlanGradient>::define() {
  using namespace plan;
  // Argument names and defaults are matched by position to the parameters of new_plan_gradient.
  // The defaults pass through the same conversions and validation as values given by the caller,
  // so they must form a valid gradient themselves.
  return ClassDef<PyPlanGradient>("PlanGradient", kPlanGradientDoc)
      .constructor<&new_plan_gradient>({arg("retry_budget", 2), arg("after_retry_exhaustion", "Held"),
                                    arg("resolution_timeout_secs", 300.0), arg("optional_node_failure", "Flagged"),
                                    arg("budget_flag_threshold", 0.80), arg("budget_hold_threshold", 0.95)})
      .method<&gradient_set_dimension>("set_dimension_threshold", "Adds a per-dimension gradient threshold override.",
                                        {"dimension", "flag_threshold", "hold_threshold"})
      .method<&gradient_to_json>("to_json", "Serializes to a JSON string.")
      .static_method<&gradient_from_json>("from_json", "Deserializes from a JSON string.", {"s"})
      .getter<&gradient_retry_budget>("retry_budget", "The retry budget count.")
      .getter<&gradient_flag>("budget_flag_threshold", "The flag threshold (0.0-1.0).")
      .getter<&gradient_hold>("budget_hold_threshold", "The hold threshold (0.0-1.0).")
      .getter<&gradient_timeout>("resolution_timeout_secs", "The resolution timeout in seconds.")
      .repr<&gradient_repr>();
}

ClassDef<plan::PyDimensionGradient> PyClass<plan::PyDimensionGradient>::define() {
  using namespace plan;
  // There are no setters, so a pair that passed the constructor's checks cannot be changed through
  // this class.
  return ClassDef<PyDimensionGradient>("DimensionGradient", kDimensionGradientDoc)
      .constructor<&new_dimension_gradient>({"flag_threshold", "hold_threshold"})
      .getter<&dimension_flag>("flag_threshold")
      .getter<&dimension_hold>("hold_threshold")
      .repr<&dimension_repr>();
}

ClassDef<plan::PyGradientClassification> PyClass<plan::PyGradientClassification>::define() {
  using namespace plan;
  // Has getters and a repr but no constructor, so Python code reads a classification and does not
  // build one through this class.
  return ClassDef<PyGradientClassification>("GradientClassification", kGradientClassificationDoc)
      .getter<&classification_zone>("zone", "The gradient zone as a string.")
      .getter<&classification_action>("action", "The recommended action as a string.")
      .getter<&classification_action_type>("action_type",
                                           "The action type: \"Proceed\", \"Retry\", \"Hold\", \"Block\", or \"Skip\".")
      .repr<&classification_repr>();
}

}  // namespace verided::py
