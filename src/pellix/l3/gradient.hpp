// Plan gradients: the execution policy a plan carries (retries, the zones of exhausted and
// optional nodes, how long a held node waits) and the budget-usage thresholds at which the
// envelope tracker moves between gradient zones, globally and per budget dimension.
//
// Plain values. validate() is the check every construction and change of a gradient ends
// with; the JSON reader does not validate.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "pellix/l3/duration.hpp"
#include "pellix/l3/envelope_tracker_error.hpp"

namespace verided::pellix::l3 {

// Ordered by severity; the tracker compares zones by this order.
enum class GradientZone : std::uint8_t { AutoApproved = 0, Flagged = 1, Held = 2, Blocked = 3 };

inline constexpr std::array<std::string_view, 4> kGradientZoneNames = {"AutoApproved", "Flagged", "Held", "Blocked"};
inline std::string_view zone_name(GradientZone z) { return kGradientZoneNames[static_cast<std::size_t>(z)]; }

// Per-dimension thresholds that replace the global ones for one budget dimension.
struct DimensionGradient {
  double flag_threshold = 0;
  double hold_threshold = 0;
  friend bool operator==(const DimensionGradient&, const DimensionGradient&) = default;
  static constexpr auto json_record() {
    using R = DimensionGradient;
    return core::json::record<R>("DimensionGradient", core::json::required("flag_threshold", &R::flag_threshold),
                                 core::json::required("hold_threshold", &R::hold_threshold));
  }
};

struct PlanGradient {
  std::uint64_t retry_budget = 2;
  GradientZone after_retry_exhaustion = GradientZone::Held;
  Duration resolution_timeout = Duration::from_secs(300);
  GradientZone optional_node_failure = GradientZone::Flagged;
  double budget_flag_threshold = 0.80;
  double budget_hold_threshold = 0.95;
  std::map<std::string, DimensionGradient> dimension_thresholds;

  // The first failed check in order: global flag then hold threshold (finite, then within
  // [0, 1]), their order, the two zones, the timeout, then each dimension entry likewise.
  Result<void, EnvelopeTrackerError> validate() const;

  // The thresholds for a budget dimension: its entry when present, else the global pair.
  DimensionGradient thresholds_for(std::string_view dimension) const;

  std::string serialize() const;
  static Result<PlanGradient, core::json::Error> deserialize(std::string_view text);
  friend bool operator==(const PlanGradient&, const PlanGradient&) = default;

  static constexpr auto json_record() {
    using R = PlanGradient;
    namespace j = core::json;
    return j::record<R>("PlanGradient", j::required("retry_budget", &R::retry_budget),
                        j::required("after_retry_exhaustion", &R::after_retry_exhaustion),
                        j::required("resolution_timeout", &R::resolution_timeout),
                        j::required("optional_node_failure", &R::optional_node_failure),
                        j::required("budget_flag_threshold", &R::budget_flag_threshold),
                        j::required("budget_hold_threshold", &R::budget_hold_threshold),
                        j::required("dimension_thresholds", &R::dimension_thresholds));
  }
};

// What the gradient recommends for a node event, and the zone the event falls in.
struct GradientClassification {
  enum class Action : std::uint8_t { Proceed, Retry, Hold, Block, Skip };
  GradientZone zone = GradientZone::AutoApproved;
  Action action = Action::Proceed;
  std::string reason;  // for Hold, Block and Skip
  friend bool operator==(const GradientClassification&, const GradientClassification&) = default;
};

inline constexpr std::array<std::string_view, 5> kGradientActionNames = {"Proceed", "Retry", "Hold", "Block", "Skip"};

// Cumulative resource consumption, carried by message payloads.
struct ResourceSnapshot {
  double financial_spent = 0;
  std::uint64_t actions_executed = 0;
  double elapsed_seconds = 0;
  std::uint64_t messages_sent = 0;
  friend bool operator==(const ResourceSnapshot&, const ResourceSnapshot&) = default;
  static constexpr auto json_record() {
    using R = ResourceSnapshot;
    namespace j = core::json;
    return j::record<R>("ResourceSnapshot", j::required("financial_spent", &R::financial_spent),
                        j::required("actions_executed", &R::actions_executed),
                        j::required("elapsed_seconds", &R::elapsed_seconds),
                        j::required("messages_sent", &R::messages_sent));
  }
};

void write_json(std::string& out, GradientZone zone);
void write_json(std::string& out, const Duration& d);  // {"secs":S,"nanos":N}
void write_json(std::string& out, const PlanGradient& g);
void write_json(std::string& out, const ResourceSnapshot& s);

}  // namespace verided::pellix::l3

namespace verided::core::json {

template <>
struct FieldReader<pellix::l3::GradientZone> {
  static bool read(Reader& r, pellix::l3::GradientZone& out);
};

}  // namespace verided::core::json
