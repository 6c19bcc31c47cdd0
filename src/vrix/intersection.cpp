/*
 * Combines two constraint envelopes into a new one, taking smaller maximums, shared allowed
 * entries and joined denials. intersect_envelopes settles the id, expiry, thresholds and posture
 * ceiling and leaves the dimensions to intersect_dimensions, which runs one meet function per
 * dimension through meet_record. A dimension present on one side only is copied. A failure, such
 * as two allow lists with nothing in common, ends the whole combination with an error instead of a
 * partial envelope. No state is kept between calls.
 */
#include "vrix/intersection.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/result_try.hpp"
#include "vrix/random_id.hpp"

namespace verided::vrix::constraints {

namespace {

using Strings = std::vector<std::string>;

template <class T>
bool meet_contains(const std::vector<T>& list, const T& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Keeps the order and duplicates of the first list. An empty result is returned as is, so lists
// where empty means no limit go through meet_allow_lists instead.
template <class T>
std::vector<T> plain_intersection(const std::vector<T>& first, const std::vector<T>& second) {
  std::vector<T> out;
  for (const auto& item : first) {
    if (meet_contains(second, item)) out.push_back(item);
  }
  return out;
}

// An empty allow list means no restriction, so the other list is returned unchanged. Two non-empty
// lists with nothing shared must fail, because an empty result would read as everything allowed.
// {USD, EUR} with {EUR} gives {EUR}, while {USD} with {EUR} is an error.
Result<Strings, VrixError> meet_allow_lists(std::string_view dimension, const Strings& first, const Strings& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  Strings out = plain_intersection(first, second);
  if (out.empty()) return unexpected(VrixError(errors::DisjointAllowList{std::string(dimension), first, second}));
  return out;
}

// Appends to the first list only what it lacks, so an entry denied on either side stays denied.
Strings union_lists(const Strings& first, const Strings& second) {
  Strings out = first;
  for (const auto& item : second) {
    if (!meet_contains(out, item)) out.push_back(item);
  }
  return out;
}

// Duplicates stay, so no rate limit or blackout period is dropped or merged.
template <class T>
std::vector<T> concatenate(const std::vector<T>& first, const std::vector<T>& second) {
  std::vector<T> out = first;
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

template <class T>
std::optional<T> least_present(const std::optional<T>& a, const std::optional<T>& b) {
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

// Zero stands for no threshold and gives way: 0 with 500 gives 500, where a plain minimum would
// give 0 and lose the approval step.
std::uint64_t least_threshold(std::uint64_t a, std::uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

Result<FinancialConstraints, VrixError> meet_financial(const FinancialConstraints& a, const FinancialConstraints& b) {
  FinancialConstraints out;
  // Zero is not special in these two caps, unlike in the thresholds: 0 with 500 gives 0.
  out.max_transaction_cents = std::min(a.max_transaction_cents, b.max_transaction_cents);
  out.max_cumulative_cents = std::min(a.max_cumulative_cents, b.max_cumulative_cents);
  out.cumulative_period = a.cumulative_period ? a.cumulative_period : b.cumulative_period;
  out.approval_threshold_cents = least_threshold(a.approval_threshold_cents, b.approval_threshold_cents);
  VERIDED_TRY(currencies, meet_allow_lists("financial", a.allowed_currencies, b.allowed_currencies));
  out.allowed_currencies = std::move(*currencies);
  out.spending_allowed = a.spending_allowed && b.spending_allowed;
  // Cap and threshold are met separately, so the result may pair one side's cap with the other's
  // threshold.
  if (a.transaction_value && b.transaction_value) {
    out.transaction_value = TransactionValueConstraint{
        std::min(a.transaction_value->max_cents, b.transaction_value->max_cents),
        least_threshold(a.transaction_value->approval_threshold_cents, b.transaction_value->approval_threshold_cents)};
  } else {
    out.transaction_value = a.transaction_value ? a.transaction_value : b.transaction_value;
  }
  return out;
}

Result<OperationalConstraints, VrixError> meet_operational(const OperationalConstraints& a,
                                                           const OperationalConstraints& b) {
  OperationalConstraints out;
  VERIDED_TRY(allowed, meet_allow_lists("operational", a.allowed_operations, b.allowed_operations));
  out.allowed_operations = std::move(*allowed);
  out.denied_operations = union_lists(a.denied_operations, b.denied_operations);
  out.resource_limits = a.resource_limits;
  for (const auto& [key, limit] : b.resource_limits) {
    // emplace leaves an existing entry alone and clears fresh, so a shared key takes the smaller
    // limit: {cpu: 4} with {cpu: 2, mem: 8} gives {cpu: 2, mem: 8}.
    auto [it, fresh] = out.resource_limits.emplace(key, limit);
    if (!fresh) it->second = std::min(it->second, limit);
  }
  out.max_concurrent_operations = least_present(a.max_concurrent_operations, b.max_concurrent_operations);
  out.require_approval_for = union_lists(a.require_approval_for, b.require_approval_for);
  return out;
}

TemporalConstraints meet_temporal(const TemporalConstraints& a, const TemporalConstraints& b) {
  TemporalConstraints out;
  out.operating_hours = a.operating_hours ? a.operating_hours : b.operating_hours;
  out.max_duration_seconds = least_present(a.max_duration_seconds, b.max_duration_seconds);
  out.rate_limits = concatenate(a.rate_limits, b.rate_limits);
  out.blackout_periods = concatenate(a.blackout_periods, b.blackout_periods);
  // The three breaker fields are decided together, since merging them one by one could assemble a
  // breaker out of two incomplete ones.
  const CircuitBreaker breaker = intersect_circuit_breaker(a, b);
  out.circuit_failure_threshold = breaker.failure_threshold;
  out.circuit_window_seconds = breaker.window_seconds;
  out.circuit_cooldown_seconds = breaker.cooldown_seconds;
  return out;
}

Result<DataAccessConstraints, VrixError> meet_data_access(const DataAccessConstraints& a,
                                                          const DataAccessConstraints& b) {
  DataAccessConstraints out;
  // Unlike the source list below, disjoint classifications give an empty list and no error.
  out.data_classifications = plain_intersection(a.data_classifications, b.data_classifications);
  // std::min goes by the enumerators' values, so reordering that enum changes which handling wins.
  out.pii_handling = std::min(a.pii_handling, b.pii_handling);
  VERIDED_TRY(sources, meet_allow_lists("data_access", a.allowed_data_sources, b.allowed_data_sources));
  out.allowed_data_sources = std::move(*sources);
  out.denied_data_sources = union_lists(a.denied_data_sources, b.denied_data_sources);
  out.max_data_retention_days = least_present(a.max_data_retention_days, b.max_data_retention_days);
  return out;
}

Result<CommunicationConstraints, VrixError> meet_communication(const CommunicationConstraints& a,
                                                               const CommunicationConstraints& b) {
  CommunicationConstraints out;
  VERIDED_TRY(channels, meet_allow_lists("communication", a.allowed_channels, b.allowed_channels));
  out.allowed_channels = std::move(*channels);
  out.denied_channels = union_lists(a.denied_channels, b.denied_channels);
  VERIDED_TRY(recipients, meet_allow_lists("communication", a.allowed_recipients, b.allowed_recipients));
  out.allowed_recipients = std::move(*recipients);
  out.denied_recipients = union_lists(a.denied_recipients, b.denied_recipients);
  out.require_approval_for_external = a.require_approval_for_external || b.require_approval_for_external;
  out.max_message_length = least_present(a.max_message_length, b.max_message_length);
  out.content_filters = union_lists(a.content_filters, b.content_filters);
  return out;
}

// Both present: combined by `meet`; one present: a copy of it; none: none.
template <class T, class Meet>
Result<std::optional<T>, VrixError> meet_record(const std::optional<T>& a, const std::optional<T>& b, Meet meet) {
  if (!a || !b) return a ? a : b;
  // meet_temporal cannot fail and returns the record itself, which is wrapped directly; the other
  // meets return a Result whose error is passed on.
  if constexpr (std::is_same_v<decltype(meet(*a, *b)), T>) {
    return std::optional<T>(meet(*a, *b));
  } else {
    VERIDED_TRY(combined, meet(*a, *b));
    return std::optional<T>(std::move(*combined));
  }
}

// Malformed covers whatever lies between the other two: a field missing while another is set, or a
// value out of range, such as a threshold of 3 with no window.
enum class BreakerState { Unset, Complete, Malformed };

bool breaker_duration_ok(const std::optional<double>& d) {
  // The duration must still be at least one millisecond after rounding: 0.0006 s rounds to 1 ms
  // and passes, 0.0004 s rounds to 0 and fails.
  return d && std::isfinite(*d) && *d > 0 && std::round(*d * 1000.0) >= 1.0;
}

BreakerState classify(const TemporalConstraints& t) {
  if (!t.circuit_failure_threshold && !t.circuit_window_seconds && !t.circuit_cooldown_seconds) {
    return BreakerState::Unset;
  }
  if (t.circuit_failure_threshold && *t.circuit_failure_threshold >= 1 && breaker_duration_ok(t.circuit_window_seconds) &&
      breaker_duration_ok(t.circuit_cooldown_seconds)) {
    return BreakerState::Complete;
  }
  return BreakerState::Malformed;
}

CircuitBreaker breaker_of(const TemporalConstraints& t) {
  return {t.circuit_failure_threshold, t.circuit_window_seconds, t.circuit_cooldown_seconds};
}

}  // namespace

// A malformed breaker is returned whole before any merging, so a complete one on the other side
// does not hide it. Two complete ones give the lower threshold with the longer window and
// cooldown: 3 failures, 60 s, 30 s with 5 failures, 120 s, 10 s gives 3, 120 s, 30 s.
CircuitBreaker intersect_circuit_breaker(const TemporalConstraints& first, const TemporalConstraints& second) {
  const BreakerState a = classify(first);
  const BreakerState b = classify(second);
  if (a == BreakerState::Malformed) return breaker_of(first);
  if (b == BreakerState::Malformed) return breaker_of(second);
  if (a == BreakerState::Unset) return breaker_of(second);
  if (b == BreakerState::Unset) return breaker_of(first);
  return {std::min(*first.circuit_failure_threshold, *second.circuit_failure_threshold),
          std::max(*first.circuit_window_seconds, *second.circuit_window_seconds),
          std::max(*first.circuit_cooldown_seconds, *second.circuit_cooldown_seconds)};
}

// The dimensions are met in a fixed order and the first failure returns, so that order decides
// which error is reported when several would fail.
Result<Dimensions, VrixError> intersect_dimensions(const Dimensions& first, const Dimensions& second) {
  Dimensions out;
  VERIDED_TRY(financial, meet_record(first.financial, second.financial, meet_financial));
  out.financial = std::move(*financial);
  VERIDED_TRY(operational, meet_record(first.operational, second.operational, meet_operational));
  out.operational = std::move(*operational);
  VERIDED_TRY(temporal, meet_record(first.temporal, second.temporal, meet_temporal));
  out.temporal = std::move(*temporal);
  VERIDED_TRY(data_access, meet_record(first.data_access, second.data_access, meet_data_access));
  out.data_access = std::move(*data_access);
  VERIDED_TRY(communication, meet_record(first.communication, second.communication, meet_communication));
  out.communication = std::move(*communication);
  return out;
}

namespace {

core::UtcNanos envelope_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The smaller (or larger) of two values; one that is not a number gives way to the other.
double envelope_min(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
// std::max alone would return its first argument when either value is NaN, making the result
// depend on argument order.
double envelope_max(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// The three cut-offs take the smaller value and the confidence the larger: 0.7 with 0.9 gives 0.9.
// The combination passes through GradientThresholds::make again, and its refusal is returned as
// the error.
Result<std::optional<GradientThresholds>, VrixError> envelope_thresholds(const std::optional<GradientThresholds>& a,
                                                                         const std::optional<GradientThresholds>& b) {
  if (!a && !b) return std::optional<GradientThresholds>{};
  if (!a || !b) return a ? a : b;
  std::optional<double> confidence = a->confidence_threshold();
  if (b->confidence_threshold()) {
    confidence = confidence ? envelope_max(*confidence, *b->confidence_threshold()) : b->confidence_threshold();
  }
  auto combined = GradientThresholds::make(envelope_min(a->auto_approve(), b->auto_approve()),
                                           envelope_min(a->flag(), b->flag()), envelope_min(a->hold(), b->hold()),
                                           confidence);
  if (!combined) return unexpected(combined.error());
  return std::optional<GradientThresholds>{*combined};
}

}  // namespace

// Dimensions, expiry, thresholds and posture ceiling are left at their defaults. The one step that
// can fail is making the random id.
Result<ConstraintEnvelope, VrixError> unconstrained_envelope(const Subject& subject) {
  VERIDED_TRY(id, random_uuid());
  ConstraintEnvelope env;
  env.envelope_id = *id;
  env.version = "1.0";
  env.issued_at = envelope_now();
  env.issuer = "unconstrained";
  env.subject = subject;
  return env;
}

// Version and subject come from the first envelope, so swapping the arguments can change the
// result.
Result<ConstraintEnvelope, VrixError> intersect_envelopes(const ConstraintEnvelope& first,
                                                          const ConstraintEnvelope& second) {
  VERIDED_TRY(id, random_uuid());
  ConstraintEnvelope env;
  env.envelope_id = *id;
  env.issued_at = envelope_now();
  // The earlier expiry wins and an absent one sets no limit. The else branch also covers a first
  // envelope without expiry, and gives none when both lack one.
  if (first.expires_at && (!second.expires_at || *first.expires_at <= *second.expires_at)) {
    env.expires_at = first.expires_at;
  } else {
    env.expires_at = second.expires_at;
  }
  // U+2229 is the intersection sign, so issuers a and b are joined as a∩b, and a further
  // intersection lengthens the chain.
  env.issuer = first.issuer + "\u2229" + second.issuer;
  env.version = first.version;
  env.subject = first.subject;
  VERIDED_TRY(dims, intersect_dimensions(first.dimensions, second.dimensions));
  env.dimensions = std::move(*dims);
  VERIDED_TRY(thresholds, envelope_thresholds(first.gradient_thresholds, second.gradient_thresholds));
  env.gradient_thresholds = *thresholds;
  // A missing ceiling sets no limit; with both present the lower one wins.
  if (!first.posture_ceiling) {
    env.posture_ceiling = second.posture_ceiling;
  } else if (second.posture_ceiling && *second.posture_ceiling <= *first.posture_ceiling) {
    env.posture_ceiling = second.posture_ceiling;
  } else {
    env.posture_ceiling = first.posture_ceiling;
  }
  return env;
}

}  // namespace verided::vrix::constraints
