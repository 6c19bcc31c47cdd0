/*
 * Decides whether a child envelope stays within its parent and composes a chain of role envelopes
 * into one effective envelope. The tightening half compares dimension by dimension and returns the
 * first widening as text; the intersection half builds the narrower of two envelopes by minima,
 * common allow-list entries and united denials. A chain starts from the root's values and folds in
 * each further role, then an optional task envelope, which must first pass the tightening check.
 * An empty allow-list means no restriction throughout, so a composition that would empty a real
 * one is refused. Digests of versions and contents identify the chain that a result came from.
 */
#include "governance/envelopes.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "core/uuid.hpp"
#include "vrix/breaker_rules.hpp"
#include "vrix/intersection.hpp"

namespace verided::governance {

namespace {

using Strings = std::vector<std::string>;
using Kind = MonotonicTighteningError::Kind;

std::string list_text(const Strings& list) { return core::text_forms::string_list_debug(list); }

// Exact, case-sensitive comparison: "Read" does not match "read".
bool contains(const Strings& list, std::string_view item) { return std::find(list.begin(), list.end(), item) != list.end(); }

// ---- tightening ----

std::string_view classification_variant(vrix::DataClassification c) {
  // The remainder keeps the index below 5 even for a number outside the enum, so a bad value gives
  // some name and not a read past the table.
  return vrix::kDataClassificationVariantNames[static_cast<std::size_t>(c) % 5];
}

std::string_view pii_variant(vrix::PiiHandling p) {
  return vrix::kPiiHandlingVariantNames[static_cast<std::size_t>(p) % 5];
}

using Check = std::optional<std::string>;

// A parent allow-list restricts; the child's empty list or a child entry outside it widens.
Check allow_list_widening(const Strings& parent, const Strings& child, std::string_view field, std::string_view entry) {
  // A parent without a list restricts nothing, so whatever the child lists can only narrow it.
  // With parent {read, write}, child {read} passes, while child {read, delete} is reported for
  // delete.
  if (parent.empty()) return std::nullopt;
  if (child.empty()) return fmt::format("child has empty {} (all allowed) where parent restricts", field);
  for (const std::string& c : child) {
    if (!contains(parent, c)) return fmt::format("child {} '{}' not in parent's allowed set", entry, c);
  }
  return std::nullopt;
}

// Every parent entry (a denial, a filter, an approval requirement) must stay in the child.
Check dropped_entry(const Strings& parent, const Strings& child, std::string_view format_text) {
  // The child may add entries freely; only a missing parent entry counts, and the first one in the
  // parent's order is reported. An empty parent list passes.
  for (const std::string& p : parent) {
    // The text arrives as an argument, so fmt cannot check it at compile time. It must be a valid
    // format string that needs no more than this one value, or fmt throws.
    if (!contains(child, p)) return fmt::format(fmt::runtime(format_text), p);
  }
  return std::nullopt;
}

// Compares a limit only when both sides set it, and equal values pass. A child that leaves the
// limit out is not reported: in a composition min_optional keeps the parent's value.
template <class T>
Check raised_limit(const std::optional<T>& parent, const std::optional<T>& child, std::string_view field) {
  if (parent && child && *child > *parent) return fmt::format("{}: child {} > parent {}", field, *child, *parent);
  return std::nullopt;
}

// Tests run from top to bottom and the first widening found is returned, so a child with several
// faults reports one at a time. No value means the child is within the parent.
Check financial_widening(const vrix::FinancialConstraints& p, const vrix::FinancialConstraints& c) {
  if (c.max_transaction_cents > p.max_transaction_cents) {
    return fmt::format("max_transaction_cents: child {} > parent {}", c.max_transaction_cents, p.max_transaction_cents);
  }
  if (c.max_cumulative_cents > p.max_cumulative_cents) {
    return fmt::format("max_cumulative_cents: child {} > parent {}", c.max_cumulative_cents, p.max_cumulative_cents);
  }
  // A threshold of 0 means no approval step, so 0 is the loosest value and not the smallest. With
  // a parent at 10000, a child at 5000 passes, while 20000 and 0 are both reported. A parent at 0
  // accepts any child value.
  if (p.approval_threshold_cents != 0 &&
      (c.approval_threshold_cents == 0 || c.approval_threshold_cents > p.approval_threshold_cents)) {
    return fmt::format("approval_threshold_cents: child {} relaxes parent {} (child requires fewer human approvals)",
                       c.approval_threshold_cents, p.approval_threshold_cents);
  }
  if (!p.spending_allowed && c.spending_allowed) return "child allows spending where parent does not";
  // The same rule as allow_list_widening, with its own wording: an empty list admits every
  // currency, so the child may not fall back to one when the parent names some.
  if (!p.allowed_currencies.empty()) {
    if (c.allowed_currencies.empty()) return "child has empty allowed_currencies (all allowed) where parent restricts";
    for (const std::string& cur : c.allowed_currencies) {
      if (!contains(p.allowed_currencies, cur)) {
        return fmt::format("allowed_currencies: child currency '{}' not in parent's allowed set", cur);
      }
    }
  }
  // Unlike the limits that raised_limit compares, this one may not be left out by the child. A
  // child that sets it where the parent has none only narrows and passes.
  if (p.transaction_value) {
    if (!c.transaction_value) return "parent constrains transaction_value (DoA ceiling) but child does not";
    const auto& pt = *p.transaction_value;
    const auto& ct = *c.transaction_value;
    if (ct.max_cents > pt.max_cents) {
      return fmt::format("transaction_value.max_cents: child {} > parent {}", ct.max_cents, pt.max_cents);
    }
    // Zero is again the absence of an approval step, so it is treated as looser than any parent
    // threshold that is set.
    if (pt.approval_threshold_cents != 0 &&
        (ct.approval_threshold_cents == 0 || ct.approval_threshold_cents > pt.approval_threshold_cents)) {
      return fmt::format(
          "transaction_value.approval_threshold_cents: child {} relaxes parent {} (child requires fewer human "
          "approvals on delegated authority)",
          ct.approval_threshold_cents, pt.approval_threshold_cents);
    }
  }
  return std::nullopt;
}

Check operational_widening(const vrix::OperationalConstraints& p, const vrix::OperationalConstraints& c) {
  if (auto w = allow_list_widening(p.allowed_operations, c.allowed_operations, "allowed_operations", "allowed_operation")) {
    return w;
  }
  if (auto w = dropped_entry(p.denied_operations, c.denied_operations,
                             "denied_operations: child drops parent's denial of '{}' (re-permitting)")) {
    return w;
  }
  // Only keys present on both sides are compared. With a parent limit of 4 for a key, a child
  // value of 8 is reported and 4 passes. A key the child leaves out passes, since
  // compose_operational carries the parent's entry over.
  for (const auto& [key, limit] : p.resource_limits) {
    auto it = c.resource_limits.find(key);
    if (it != c.resource_limits.end() && it->second > limit) {
      return fmt::format("resource_limits: child raises '{}' to {} > parent {}", key, it->second, limit);
    }
  }
  if (auto w = raised_limit(p.max_concurrent_operations, c.max_concurrent_operations, "max_concurrent_operations")) return w;
  // This last comparison is returned directly: its finding, or the lack of one, is the answer for
  // the whole dimension.
  return dropped_entry(p.require_approval_for, c.require_approval_for,
                       "require_approval_for: child drops parent's approval requirement for '{}'");
}

Check temporal_widening(const vrix::TemporalConstraints& p, const vrix::TemporalConstraints& c) {
  if (auto w = raised_limit(p.max_duration_seconds, c.max_duration_seconds, "max_duration_seconds")) return w;
  // Each parent limit is held against the first child limit for the same operation. Child limits
  // for operations the parent does not mention are extra restrictions and pass.
  for (const vrix::RateLimit& pl : p.rate_limits) {
    auto found = std::find_if(c.rate_limits.begin(), c.rate_limits.end(),
                              [&](const vrix::RateLimit& cl) { return cl.operation == pl.operation; });
    if (found == c.rate_limits.end()) {
      return fmt::format("rate_limits: child strips parent limit for operation '{}'", pl.operation);
    }
    // A limit is loosened by a higher count or by a shorter window. Against a parent of 10 per 60
    // s, 5 per 60 s and 10 per 120 s pass, while 10 per 30 s is reported, since it would permit 20
    // in a minute.
    if (found->max_count > pl.max_count || found->window_seconds < pl.window_seconds) {
      return fmt::format(
          "rate_limits: child limit for operation '{}' relaxes parent (child max_count {} / window {}s vs parent "
          "max_count {} / window {}s)",
          pl.operation, found->max_count, found->window_seconds, pl.max_count, pl.window_seconds);
    }
  }
  // Each parent window needs a child window that same_window accepts as its equal. Further child
  // windows only block more time and are not examined.
  for (const vrix::TimeWindow& pw : p.blackout_periods) {
    const bool kept = std::any_of(c.blackout_periods.begin(), c.blackout_periods.end(),
                                  [&](const vrix::TimeWindow& cw) { return vrix::same_window(pw, cw); });
    if (!kept) return "blackout_periods: child drops a parent blackout window (re-opens blocked time)";
  }
  const auto breaker = vrix::compare_circuit_breakers(p, c);
  // The comparison yields either an error or a bool. A malformed breaker is reported as a
  // widening, so it cannot pass as valid, and the error must be ruled out first because
  // std::get<bool> throws while the variant holds one.
  if (const auto* bad = std::get_if<vrix::CircuitBreakerConfigError>(&breaker)) {
    return fmt::format("circuit_breaker: malformed config ranks tightest (fail-closed): {}", vrix::message(*bad));
  }
  if (!std::get<bool>(breaker)) return "circuit_breaker: child strips or loosens parent breaker";
  return std::nullopt;
}

Check data_access_widening(const vrix::DataAccessConstraints& p, const vrix::DataAccessConstraints& c) {
  if (auto w = allow_list_widening(p.allowed_data_sources, c.allowed_data_sources, "allowed_data_sources",
                                   "allowed_data_source")) {
    return w;
  }
  // An empty list has the opposite meaning here from an allow-list: it admits no classification.
  // An empty child therefore passes, and under an empty parent any child entry is reported.
  for (vrix::DataClassification cls : c.data_classifications) {
    if (std::find(p.data_classifications.begin(), p.data_classifications.end(), cls) == p.data_classifications.end()) {
      return fmt::format("data_classifications: child admits {} not in parent's permitted set",
                         classification_variant(cls));
    }
  }
  // Relies on the enumerators running from most to least restrictive. compose_data_access uses the
  // same order when it takes the minimum, so reordering them would turn both around.
  if (c.pii_handling > p.pii_handling) {
    return fmt::format("pii_handling: child {} is less restrictive than parent {}", pii_variant(c.pii_handling),
                       pii_variant(p.pii_handling));
  }
  if (auto w = dropped_entry(p.denied_data_sources, c.denied_data_sources,
                             "denied_data_sources: child drops parent's denial of source '{}'")) {
    return w;
  }
  return raised_limit(p.max_data_retention_days, c.max_data_retention_days, "max_data_retention_days");
}

// The allow-lists may shrink but not become empty, the deny-lists and content filters may grow but
// not lose an entry, and the external approval flag may be set but not cleared.
Check communication_widening(const vrix::CommunicationConstraints& p, const vrix::CommunicationConstraints& c) {
  if (auto w = allow_list_widening(p.allowed_channels, c.allowed_channels, "allowed_channels", "allowed_channel")) return w;
  if (auto w = allow_list_widening(p.allowed_recipients, c.allowed_recipients, "allowed_recipients", "allowed_recipient")) {
    return w;
  }
  if (auto w = dropped_entry(p.denied_channels, c.denied_channels,
                             "denied_channels: child drops parent's denial of channel '{}'")) {
    return w;
  }
  if (auto w = dropped_entry(p.denied_recipients, c.denied_recipients,
                             "denied_recipients: child drops parent's denial of recipient '{}'")) {
    return w;
  }
  if (p.require_approval_for_external && !c.require_approval_for_external) {
    return "require_approval_for_external: child clears parent's external-approval requirement";
  }
  if (auto w = raised_limit(p.max_message_length, c.max_message_length, "max_message_length")) return w;
  return dropped_entry(p.content_filters, c.content_filters, "content_filters: child drops parent's filter '{}'");
}

// Runs the checker only when both sides have the dimension, and attaches the kind that later
// selects the message prefix. A dimension missing from the child passes here, because composition
// copies the parent's; validate_standalone_tightening handles the case where nothing is composed.
template <class T, class Checker>
std::optional<MonotonicTighteningError> check_dimension(const std::optional<T>& p, const std::optional<T>& c, Kind kind,
                                                        Checker checker) {
  if (!p || !c) return std::nullopt;
  if (auto detail = checker(*p, *c)) return MonotonicTighteningError{kind, std::move(*detail)};
  return std::nullopt;
}

// ---- intersection ----

Strings sorted_unique(Strings list) {
  // std::unique removes only neighbouring duplicates, so the sort must come first: {b, a, b}
  // becomes {a, b, b} and then {a, b}.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// Used for denials, filters and approval requirements, where more entries restrict more. The
// result is sorted and free of duplicates even if one side is empty.
Strings union_of(const Strings& a, const Strings& b) {
  Strings all = a;
  all.insert(all.end(), b.begin(), b.end());
  return sorted_unique(std::move(all));
}

// Empty on one side: the other side's list as it stands. Both non-empty: the common
// entries, once each, in byte order (possibly none).
Strings allow_intersection(const Strings& a, const Strings& b) {
  // An empty list stands for everything, so intersecting with it leaves the other list untouched,
  // in its own order and with its own duplicates.
  if (a.empty()) return b;
  if (b.empty()) return a;
  Strings common;
  for (const std::string& x : sorted_unique(a)) {
    if (contains(b, x)) common.push_back(x);
  }
  return common;
}

std::string disjoint_text(std::string_view what, const Strings& a, const Strings& b) {
  return fmt::format(
      "{} allow-lists are disjoint: {} vs {}. Their intersection is empty, which would be read as 'no restriction' "
      "and widen both parents; refusing rather than emitting an unrestricted envelope",
      what, list_text(a), list_text(b));
}

// An allow-list intersection that refuses to let two real restrictions cancel out.
Result<Strings, EnvelopeError> strict_intersection(const Strings& a, const Strings& b, std::string_view what) {
  Strings out = allow_intersection(a, b);
  // An empty result is legitimate when both inputs were empty. From two non-empty lists, such as
  // {a} and {b}, it would read as unrestricted, so it becomes an error.
  if (!a.empty() && !b.empty() && out.empty()) return unexpected(EnvelopeError::widening(disjoint_text(what, a, b)));
  return out;
}

// An absent limit does not constrain, so the side that has one wins: 5 with nothing gives 5, 5
// with 3 gives 3, and two absent limits stay absent.
template <class T>
std::optional<T> min_optional(const std::optional<T>& a, const std::optional<T>& b) {
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

// For thresholds where 0 means none. A plain minimum of 0 and 500 would drop the approval step;
// this gives 500, while 300 and 500 give 300.
std::uint64_t min_nonzero(std::uint64_t a, std::uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

Result<vrix::FinancialConstraints, EnvelopeError> compose_financial(const vrix::FinancialConstraints& a,
                                                                    const vrix::FinancialConstraints& b) {
  vrix::FinancialConstraints out;
  // The plain minimum is right for these two limits, because here 0 is the tightest value, the one
  // that blocks spending, and not a mark for a missing limit.
  out.max_transaction_cents = std::min(a.max_transaction_cents, b.max_transaction_cents);
  out.max_cumulative_cents = std::min(a.max_cumulative_cents, b.max_cumulative_cents);
  if (a.cumulative_period && b.cumulative_period) {
    out.cumulative_period =
        period_rank(*b.cumulative_period) < period_rank(*a.cumulative_period) ? b.cumulative_period : a.cumulative_period;
  } else {
    out.cumulative_period = a.cumulative_period ? a.cumulative_period : b.cumulative_period;
  }
  out.approval_threshold_cents = min_nonzero(a.approval_threshold_cents, b.approval_threshold_cents);
  VERIDED_TRY(currencies,
              strict_intersection(a.allowed_currencies, b.allowed_currencies, "financial allowed_currencies"));
  out.allowed_currencies = std::move(*currencies);
  out.spending_allowed = a.spending_allowed && b.spending_allowed;
  // The two fields are narrowed separately, so the result can mix both sides: ceiling 5000 with
  // threshold 1000 and ceiling 3000 with threshold 0 give ceiling 3000 with threshold 1000.
  if (a.transaction_value && b.transaction_value) {
    out.transaction_value = vrix::TransactionValueConstraint{
        std::min(a.transaction_value->max_cents, b.transaction_value->max_cents),
        min_nonzero(a.transaction_value->approval_threshold_cents, b.transaction_value->approval_threshold_cents)};
  } else {
    out.transaction_value = a.transaction_value ? a.transaction_value : b.transaction_value;
  }
  return out;
}

Result<vrix::OperationalConstraints, EnvelopeError> compose_operational(const vrix::OperationalConstraints& a,
                                                                        const vrix::OperationalConstraints& b) {
  vrix::OperationalConstraints out;
  // Uses the plain intersection and makes the disjoint test itself, with its own message. The list
  // stays local until the denied operations have been taken out of it below.
  Strings allowed = allow_intersection(a.allowed_operations, b.allowed_operations);
  if (!a.allowed_operations.empty() && !b.allowed_operations.empty() && allowed.empty()) {
    return unexpected(EnvelopeError::widening(fmt::format(
        "operational allow-lists are disjoint: {} vs {}. Their intersection is empty, which `evaluate_operational` "
        "reads as 'all allowed' and would widen both parents; refusing rather than emitting an unrestricted envelope",
        list_text(a.allowed_operations), list_text(b.allowed_operations))));
  }
  out.denied_operations = union_of(a.denied_operations, b.denied_operations);
  out.resource_limits = a.resource_limits;
  // Keys of both sides are kept and a shared key takes the smaller value: {x: 4, y: 8} with {x: 2}
  // gives {x: 2, y: 8}.
  for (const auto& [key, value] : b.resource_limits) {
    auto [it, inserted] = out.resource_limits.emplace(key, value);
    if (!inserted) it->second = std::min(it->second, value);
  }
  out.max_concurrent_operations = min_optional(a.max_concurrent_operations, b.max_concurrent_operations);
  out.require_approval_for = union_of(a.require_approval_for, b.require_approval_for);
  if (!out.denied_operations.empty()) {
    // Remembers whether the list restricted anything before filtering. A list that was empty from
    // the start means all allowed and may stay so, but one emptied by the filter must be refused:
    // {read, write} with {read}, where one side denies read, ends here.
    const bool had_any = !allowed.empty();
    std::erase_if(allowed, [&](const std::string& op) { return contains(out.denied_operations, op); });
    if (had_any && allowed.empty()) {
      return unexpected(EnvelopeError::widening(fmt::format(
          "the operational deny-override filter emptied the composed allow-list: {} composed with {} leaves nothing "
          "once the denied union {} is removed. An empty `allowed_operations` is read as 'all allowed' by "
          "`evaluate_operational` and would widen both parents; refusing rather than emitting an unrestricted "
          "envelope",
          list_text(a.allowed_operations), list_text(b.allowed_operations), list_text(out.denied_operations))));
    }
  }
  out.allowed_operations = std::move(allowed);
  return out;
}

// A partial order: a limit is as tight if it has no higher count and no shorter window. For 5 per
// 60 s and 100 per 3600 s neither holds over the other, so both limits carry information.
bool at_least_as_tight(const vrix::RateLimit& x, const vrix::RateLimit& y) {
  return x.max_count <= y.max_count && x.window_seconds >= y.window_seconds;
}

// Per operation, every limit that no other kept limit is at least as tight as; an incoming
// limit that is no tighter than a kept one is dropped, so equal limits keep the ancestor's.
std::vector<vrix::RateLimit> compose_rate_limits(const std::vector<vrix::RateLimit>& a,
                                                 const std::vector<vrix::RateLimit>& b) {
  std::map<std::string, std::vector<vrix::RateLimit>> kept;
  for (const vrix::RateLimit& limit : a) kept[limit.operation] = {limit};
  for (const vrix::RateLimit& limit : b) {
    auto& entries = kept[limit.operation];
    const bool redundant = std::any_of(entries.begin(), entries.end(),
                                       [&](const vrix::RateLimit& e) { return at_least_as_tight(e, limit); });
    if (redundant) continue;
    // The incoming limit replaces entries it covers: 5 per 60 s removes a kept 10 per 60 s. Beside
    // a kept 100 per 3600 s it is simply added. This must follow the redundancy test, or an equal
    // limit would displace the ancestor's.
    std::erase_if(entries, [&](const vrix::RateLimit& e) { return at_least_as_tight(limit, e); });
    entries.push_back(limit);
  }
  std::vector<vrix::RateLimit> out;
  // The map yields operations in byte order and the sort puts shorter windows first, so the order
  // of the output does not depend on the order of the inputs.
  for (auto& [operation, entries] : kept) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const vrix::RateLimit& x, const vrix::RateLimit& y) { return x.window_seconds < y.window_seconds; });
    out.insert(out.end(), entries.begin(), entries.end());
  }
  return out;
}

// Returns a plain value because no step here can be refused; compose_present recognises that from
// the return type.
vrix::TemporalConstraints compose_temporal(const vrix::TemporalConstraints& a, const vrix::TemporalConstraints& b) {
  vrix::TemporalConstraints out;
  out.operating_hours = a.operating_hours ? a.operating_hours : b.operating_hours;
  out.max_duration_seconds = min_optional(a.max_duration_seconds, b.max_duration_seconds);
  out.rate_limits = compose_rate_limits(a.rate_limits, b.rate_limits);
  out.blackout_periods = a.blackout_periods;
  // Blackouts add up: the windows of both sides apply, the first side's in front. Equal windows
  // are not merged, so one that both sides list appears twice.
  out.blackout_periods.insert(out.blackout_periods.end(), b.blackout_periods.begin(), b.blackout_periods.end());
  // The three breaker values are taken from one combined result, so they stay a matching set and
  // are not narrowed field by field here.
  const vrix::constraints::CircuitBreaker breaker = vrix::constraints::intersect_circuit_breaker(a, b);
  out.circuit_failure_threshold = breaker.failure_threshold;
  out.circuit_window_seconds = breaker.window_seconds;
  out.circuit_cooldown_seconds = breaker.cooldown_seconds;
  return out;
}

Result<vrix::DataAccessConstraints, EnvelopeError> compose_data_access(const vrix::DataAccessConstraints& a,
                                                                       const vrix::DataAccessConstraints& b) {
  vrix::DataAccessConstraints out;
  // The set drops duplicates and puts the classes in enum order. Disjoint lists may give an empty
  // result without an error, because an empty classification list admits nothing and so cannot
  // widen.
  std::set<vrix::DataClassification> common;
  for (vrix::DataClassification c : a.data_classifications) {
    if (std::find(b.data_classifications.begin(), b.data_classifications.end(), c) != b.data_classifications.end()) {
      common.insert(c);
    }
  }
  out.data_classifications.assign(common.begin(), common.end());
  // The smaller enumerator is the more restrictive handling, the same order that
  // data_access_widening compares by.
  out.pii_handling = std::min(a.pii_handling, b.pii_handling);
  VERIDED_TRY(sources, strict_intersection(a.allowed_data_sources, b.allowed_data_sources, "data_access"));
  out.allowed_data_sources = std::move(*sources);
  out.denied_data_sources = union_of(a.denied_data_sources, b.denied_data_sources);
  out.max_data_retention_days = min_optional(a.max_data_retention_days, b.max_data_retention_days);
  return out;
}

Result<vrix::CommunicationConstraints, EnvelopeError> compose_communication(const vrix::CommunicationConstraints& a,
                                                                            const vrix::CommunicationConstraints& b) {
  vrix::CommunicationConstraints out;
  VERIDED_TRY(channels, strict_intersection(a.allowed_channels, b.allowed_channels, "communication allowed_channels"));
  out.allowed_channels = std::move(*channels);
  VERIDED_TRY(recipients,
              strict_intersection(a.allowed_recipients, b.allowed_recipients, "communication allowed_recipients"));
  out.allowed_recipients = std::move(*recipients);
  out.denied_channels = union_of(a.denied_channels, b.denied_channels);
  out.denied_recipients = union_of(a.denied_recipients, b.denied_recipients);
  // One side asking for approval is enough, so a descendant cannot switch off an ancestor's
  // requirement.
  out.require_approval_for_external = a.require_approval_for_external || b.require_approval_for_external;
  out.max_message_length = min_optional(a.max_message_length, b.max_message_length);
  out.content_filters = union_of(a.content_filters, b.content_filters);
  return out;
}

// Both absent: absent; one present: a copy of it; both: composed.
template <class T, class Compose>
Result<std::optional<T>, EnvelopeError> compose_present(const std::optional<T>& a, const std::optional<T>& b,
                                                        Compose compose) {
  // A dimension that only one side sets is copied as it stands, without sorting or removing
  // duplicates. Composition therefore does not lose a dimension that either side constrains.
  if (!a || !b) return a ? a : b;
  // The branch is chosen at compile time from what the composer returns: compose_temporal gives
  // the value itself, the others a Result whose error has to be passed on.
  if constexpr (std::is_same_v<decltype(compose(*a, *b)), T>) {
    return std::optional<T>(compose(*a, *b));
  } else {
    VERIDED_TRY(out, compose(*a, *b));
    return std::optional<T>(std::move(*out));
  }
}

// ---- composition of thresholds and ceilings ----

double nan_min(double a, double b) { return std::isnan(b) ? a : std::isnan(a) ? b : std::min(a, b); }
// A NaN gives way to the other number, and only two NaNs give NaN. std::max alone would make the
// outcome depend on argument order, as its comparison with NaN is false either way.
double nan_max(double a, double b) { return std::isnan(b) ? a : std::isnan(a) ? b : std::max(a, b); }

// The three cut-offs are narrowed by minimum and confidence by maximum, since a higher required
// confidence is stricter. For example 0.3, 0.6, 0.9 with 0.4, 0.5, 0.95 gives 0.3, 0.5, 0.9. If
// only one side has thresholds, they are taken over whole.
std::optional<vrix::GradientThresholds> fold_thresholds(const std::optional<vrix::GradientThresholds>& a,
                                                        const std::optional<vrix::GradientThresholds>& b) {
  if (!a) return b;
  if (!b) return a;
  std::optional<double> confidence;
  // Confidence is optional within the thresholds too: when only one side sets it that value holds,
  // and when neither does it stays absent.
  if (a->confidence_threshold() && b->confidence_threshold()) {
    confidence = nan_max(*a->confidence_threshold(), *b->confidence_threshold());
  } else {
    confidence = a->confidence_threshold() ? a->confidence_threshold() : b->confidence_threshold();
  }
  auto made = vrix::GradientThresholds::make(nan_min(a->auto_approve(), b->auto_approve()), nan_min(a->flag(), b->flag()),
                                             nan_min(a->hold(), b->hold()), confidence);
  // The minima of two ordered triples stay ordered; should a value still be refused, the
  // ancestor's thresholds are kept rather than none.
  return made ? std::optional(*made) : a;
}

// The lower posture wins, by the order of the enumerators. A missing ceiling sets no bound, so it
// gives way to one that is present.
std::optional<vrix::Posture> fold_ceiling(const std::optional<vrix::Posture>& a, const std::optional<vrix::Posture>& b) {
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

// The running result of a chain, seeded with the root's values by compose_chain. The accumulated
// side is the left operand in each step, so wherever a rule prefers the first side on a tie, the
// ancestor's value stays.
struct Accumulator {
  vrix::Dimensions dimensions;
  std::optional<vrix::GradientThresholds> thresholds;
  std::optional<vrix::Posture> ceiling;

  Result<void, EnvelopeError> fold(const ConstraintEnvelope& next) {
    // Only the dimensions can be refused. They are composed before anything is assigned, so a
    // refusal does not leave the three members half updated.
    VERIDED_TRY(composed, intersect_dimensions(dimensions, next.dimensions));
    dimensions = std::move(*composed);
    thresholds = fold_thresholds(thresholds, next.gradient_thresholds);
    ceiling = fold_ceiling(ceiling, next.posture_ceiling);
    return {};
  }
};

core::UtcNanos now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

// The prefix is picked by the numeric value of kind, so the table must keep the order in which
// Kind declares its enumerators.
std::string MonotonicTighteningError::message() const {
  static constexpr std::string_view kPrefixes[] = {"financial widening: ",     "operational widening: ",
                                                   "temporal widening: ",      "data access widening: ",
                                                   "communication widening: ", "dimension removed (widening): "};
  return std::string(kPrefixes[static_cast<std::size_t>(kind)]) + detail;
}

// Examines the dimensions in a fixed order and returns the first widening. A dimension missing
// from the child is accepted, which suits a child that is composed with its parent afterwards, as
// compose_chain does with a task.
Result<void, MonotonicTighteningError> validate_tightening(const vrix::Dimensions& parent,
                                                           const vrix::Dimensions& child) {
  if (auto e = check_dimension(parent.financial, child.financial, Kind::FinancialWidening, financial_widening)) {
    return unexpected(std::move(*e));
  }
  if (auto e = check_dimension(parent.operational, child.operational, Kind::OperationalWidening, operational_widening)) {
    return unexpected(std::move(*e));
  }
  if (auto e = check_dimension(parent.temporal, child.temporal, Kind::TemporalWidening, temporal_widening)) {
    return unexpected(std::move(*e));
  }
  if (auto e = check_dimension(parent.data_access, child.data_access, Kind::DataAccessWidening, data_access_widening)) {
    return unexpected(std::move(*e));
  }
  if (auto e = check_dimension(parent.communication, child.communication, Kind::CommunicationWidening,
                               communication_widening)) {
    return unexpected(std::move(*e));
  }
  return {};
}

namespace {

// The first dimension, in the order validate_tightening examines them, that the parent
// constrains and the child leaves out.
std::optional<std::string_view> removed_dimension(const vrix::Dimensions& parent, const vrix::Dimensions& child) {
  if (parent.financial && !child.financial) return "financial";
  if (parent.operational && !child.operational) return "operational";
  if (parent.temporal && !child.temporal) return "temporal";
  if (parent.data_access && !child.data_access) return "data_access";
  if (parent.communication && !child.communication) return "communication";
  return std::nullopt;
}

}  // namespace

// For a child that has to hold by itself, where no composition restores what it leaves out. With a
// parent that constrains financial and temporal, a child with only financial fails here, though
// validate_tightening would accept the missing part. Removal is tested before any widening.
Result<void, MonotonicTighteningError> validate_standalone_tightening(const vrix::Dimensions& parent,
                                                                      const vrix::Dimensions& child) {
  if (auto removed = removed_dimension(parent, child)) {
    return unexpected(MonotonicTighteningError{
        Kind::DimensionRemoved, fmt::format("the parent constrains {} and the child leaves it out", *removed)});
  }
  return validate_tightening(parent, child);
}

// Orders periods by length, ignoring ASCII case without use of the locale: "Daily" gives 1. An
// unrecognised period, or an empty one, ranks 4, after monthly.
int period_rank(std::string_view period) {
  std::string lower(period);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (lower == "hourly") return 0;
  if (lower == "daily") return 1;
  if (lower == "weekly") return 2;
  if (lower == "monthly") return 3;
  return 4;
}

// Composes the five dimensions independently, in a fixed order that decides which refusal is
// reported when several would occur. The result is all or nothing: a refused dimension means no
// composed envelope at all.
Result<vrix::Dimensions, EnvelopeError> intersect_dimensions(const vrix::Dimensions& a, const vrix::Dimensions& b) {
  vrix::Dimensions out;
  VERIDED_TRY(financial, compose_present(a.financial, b.financial, compose_financial));
  out.financial = std::move(*financial);
  VERIDED_TRY(operational, compose_present(a.operational, b.operational, compose_operational));
  out.operational = std::move(*operational);
  VERIDED_TRY(temporal, compose_present(a.temporal, b.temporal, compose_temporal));
  out.temporal = std::move(*temporal);
  VERIDED_TRY(data_access, compose_present(a.data_access, b.data_access, compose_data_access));
  out.data_access = std::move(*data_access);
  VERIDED_TRY(communication, compose_present(a.communication, b.communication, compose_communication));
  out.communication = std::move(*communication);
  return out;
}

namespace {

// A chain as the composition reads it: the role envelopes in chain order, wherever they live.
using ChainView = std::vector<const RoleEnvelope*>;

// The view borrows and copies no envelope, so the chain must outlive it. The loop variable has to
// be a reference, or the stored pointers would point at a copy that is already gone.
ChainView view_of(std::span<const RoleEnvelope> chain) {
  ChainView view;
  view.reserve(chain.size());
  for (const RoleEnvelope& r : chain) view.push_back(&r);
  return view;
}

// Points into the objects behind the references, so stored and plain chains go through the same
// composition and hashing code.
ChainView view_of(std::span<const StoredRoleEnvelopeRef> chain) {
  ChainView view;
  view.reserve(chain.size());
  for (const StoredRoleEnvelopeRef& r : chain) view.push_back(&r->envelope);
  return view;
}

// Hashes the versions alone, in chain order; addresses and contents do not enter, so chains with
// equal version sequences have equal hashes. The content digest tells those apart.
std::array<std::uint8_t, 32> version_hash_of(const ChainView& chain) {
  std::string bytes;
  bytes.reserve(chain.size() * 8);
  for (const RoleEnvelope* e : chain) {
    // Eight bytes per version, lowest first, whatever the byte order of the machine: 258 is
    // written as 2, 1 and six zeros. The fixed width makes separators unnecessary.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((e->version >> (8 * i)) & 0xFF));
  }
  return core::sha256(bytes);
}

// The chain digest from each member's address and envelope digest, `digest_of(i)`.
template <class DigestOf>
ContentDigest content_digest_of(const ChainView& chain, DigestOf digest_of) {
  std::string bytes;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // Tying each digest to its address and place means the result changes when an envelope moves
    // to another role or two members swap, even if the contents stay the same.
    bytes += chain[i]->role_address.text();
    bytes += ':';
    const ContentDigest& digest = digest_of(i);
    bytes.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  return core::sha256(bytes);
}

}  // namespace

// Covers the envelope's JSON only, not the role's version or address. The digest is thus only as
// stable as to_json: a change in its output changes the digest of an unaltered envelope.
ContentDigest envelope_content_digest(const RoleEnvelope& role) { return core::sha256(role.envelope.to_json()); }

std::array<std::uint8_t, 32> chain_version_hash(std::span<const RoleEnvelope> chain) {
  return version_hash_of(view_of(chain));
}

std::array<std::uint8_t, 32> stored_chain_version_hash(std::span<const StoredRoleEnvelopeRef> chain) {
  return version_hash_of(view_of(chain));
}

EffectiveEnvelopeSnapshot unconstrained_snapshot(const Address& role) {
  EffectiveEnvelopeSnapshot snapshot;
  // Read once so that the issue time and the computation time of this snapshot are identical.
  const core::UtcNanos now = now_utc();
  // A reference into the snapshot, so the assignments below fill the envelope that is returned. No
  // dimension is set, and that is what makes it unconstrained.
  ConstraintEnvelope& e = snapshot.envelope;
  e.envelope_id = core::Uuid::new_v4();
  e.version = "unconstrained";
  e.issued_at = now;
  e.issuer = "zarn-governance";
  e.subject.subject_type = vrix::SubjectType::Agent;
  e.subject.id = role.text();
  e.context = "unconstrained snapshot";
  snapshot.chain = {role};
  snapshot.computed_at = now;
  return snapshot;
}

ContentDigest chain_content_digest(std::span<const RoleEnvelope> chain) {
  // The digests are held in a vector because the lambda below returns a reference to them, which
  // has to stay valid while content_digest_of reads it.
  std::vector<ContentDigest> digests;
  digests.reserve(chain.size());
  for (const RoleEnvelope& r : chain) digests.push_back(envelope_content_digest(r));
  return content_digest_of(view_of(chain), [&](std::size_t i) -> const ContentDigest& { return digests[i]; });
}

// Takes the digests kept with the stored envelopes, so nothing is serialised again. The result
// equals chain_content_digest only if those were made by envelope_content_digest from the same
// contents.
ContentDigest stored_chain_content_digest(std::span<const StoredRoleEnvelopeRef> chain) {
  return content_digest_of(view_of(chain), [&](std::size_t i) -> const ContentDigest& { return chain[i]->content_digest; });
}

namespace {

// The common end of both compute functions. The caller supplies the content digest, because plain
// and stored chains obtain it in different ways; the chain must run from the root to the target
// role.
Result<EffectiveEnvelopeSnapshot, EnvelopeError> compose_chain(const ChainView& chain, const ContentDigest& content,
                                                               const TaskEnvelope* task) {
  // Must come first, as front() and back() below are undefined on an empty vector.
  if (chain.empty()) {
    return unexpected(
        EnvelopeError{EnvelopeError::Kind::MissingAncestor, "empty envelope chain \u2014 cannot compute effective envelope"});
  }
  const ConstraintEnvelope& root = chain.front()->envelope;
  // The root is taken over as it is and the loop starts at the second member. A chain of one
  // therefore keeps its lists exactly as written, since sorting happens only in composition.
  Accumulator acc{root.dimensions, root.gradient_thresholds, root.posture_ceiling};
  // Role envelopes are narrowed here, not checked for widening: under a root limit of 10000 a
  // child with 20000 simply ends up at 10000.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (auto ok = acc.fold(chain[i]->envelope); !ok) return unexpected(ok.error());
  }
  if (task != nullptr) {
    // A task is judged against the composed result of all roles and refused if it asks for more:
    // 15000 under an effective 10000 is an error, not a cut to 10000. This has to happen before
    // the fold, which would hide the excess.
    if (auto tight = validate_tightening(acc.dimensions, task->envelope.dimensions); !tight) {
      return unexpected(EnvelopeError::widening("task envelope widens role envelope: " + tight.error().message()));
    }
    if (auto ok = acc.fold(task->envelope); !ok) return unexpected(ok.error());
  }
  EffectiveEnvelopeSnapshot snapshot;
  // Both digests describe the role chain alone. The task affects the dimensions and the expiry but
  // does not enter either of them.
  snapshot.version_hash = version_hash_of(chain);
  snapshot.content_digest = content;
  ConstraintEnvelope& e = snapshot.envelope;
  e.envelope_id = core::Uuid::new_v4();
  // The version and the subject come from the last member, the role the envelope is computed for:
  // if its version is 7, this reads effective-7.
  e.version = fmt::format("effective-{}", chain.back()->version);
  e.issued_at = now_utc();
  // Without a task no expiry is set here.
  if (task != nullptr) e.expires_at = task->expires_at;
  e.issuer = "zarn-governance";
  e.subject = chain.back()->envelope.subject;
  // Moves the dimensions out, so the accumulator's copy must not be read after this line.
  e.dimensions = std::move(acc.dimensions);
  e.context = "computed effective envelope";
  e.gradient_thresholds = acc.thresholds;
  e.posture_ceiling = acc.ceiling;
  for (const RoleEnvelope* r : chain) snapshot.chain.push_back(r->role_address);
  snapshot.computed_at = now_utc();
  return snapshot;
}

}  // namespace

Result<EffectiveEnvelopeSnapshot, EnvelopeError> compute_effective_envelope(std::span<const RoleEnvelope> chain,
                                                                             const TaskEnvelope* task) {
  // An empty chain is refused before anything is digested.
  const ContentDigest content = chain.empty() ? ContentDigest{} : chain_content_digest(chain);
  // The view borrows from the caller's span and is used only during this call; the snapshot stores
  // its own addresses and values.
  return compose_chain(view_of(chain), content, task);
}

// Gives the same composition as compute_effective_envelope without serialising each envelope for
// its digest. An empty chain needs no special case here: its digest is discarded when
// compose_chain refuses it.
Result<EffectiveEnvelopeSnapshot, EnvelopeError> compute_stored_effective_envelope(
    std::span<const StoredRoleEnvelopeRef> chain, const TaskEnvelope* task) {
  return compose_chain(view_of(chain), stored_chain_content_digest(chain), task);
}

}  // namespace verided::governance
