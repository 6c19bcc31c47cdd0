/*
 * Combines constraint envelopes by folding them one after another into a running result that
 * starts as a copy of the first. Each dimension has its own intersect step, built on shared
 * helpers for unions, allowlists, limits and hour sets. A step returns the tightened value and the
 * names of members left with nothing allowed, and the fold gathers those names across all steps.
 */
#include "dravel/intersection.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace verided::dravel {

namespace intersection_ops {

// std::unique drops only neighbouring repeats, so the sort has to come first.
std::vector<std::string> sorted_unique(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// The smaller of the finite limits present; absent when neither side has one.
std::optional<double> smaller_finite(std::optional<double> a, std::optional<double> b) {
  // Non-finite limits are dropped first because std::min with NaN depends on argument order:
  // min(NaN, 5) gives NaN, min(5, NaN) gives 5. An infinite limit counts as no limit.
  if (a && !std::isfinite(*a)) a.reset();
  if (b && !std::isfinite(*b)) b.reset();
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

FinancialConstraints intersect_financial(const FinancialConstraints& a, const FinancialConstraints& b) {
  FinancialConstraints out;
  out.max_cost_per_session = smaller_finite(a.max_cost_per_session, b.max_cost_per_session);
  out.max_cost_per_action = smaller_finite(a.max_cost_per_action, b.max_cost_per_action);
  out.budget_tracking = a.budget_tracking || b.budget_tracking;
  return out;
}

void collect(std::set<std::string>& into, const std::vector<std::string>& paths) {
  into.insert(paths.begin(), paths.end());
}

}  // namespace intersection_ops

std::vector<std::string> union_sorted(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  using namespace intersection_ops;
  std::vector<std::string> all(a);
  all.insert(all.end(), b.begin(), b.end());
  return sorted_unique(std::move(all));
}

// [x, y] with [y, z] leaves [y]; [x] with [z] leaves a present but empty list, which permits
// nothing, unlike an absent one. When one side has no list, the other's entries are taken whole,
// and an empty list there is flagged as well.
AllowlistIntersection intersect_allowlists(const std::optional<std::vector<std::string>>& a,
                                           const std::optional<std::vector<std::string>>& b) {
  using namespace intersection_ops;
  AllowlistIntersection out;
  if (!a && !b) return out;
  if (!a || !b) {
    out.list = sorted_unique(a ? *a : *b);
  } else {
    std::vector<std::string> common;
    for (const std::string& entry : *a) {
      if (std::find(b->begin(), b->end(), entry) != b->end()) common.push_back(entry);
    }
    out.list = sorted_unique(std::move(common));
  }
  out.empty = out.list->empty();
  return out;
}

// Bit h stands for the hour starting at h, and a window's end is exclusive: bits 9, 10 and 11 give
// {9, 12}. Bits above 23 are ignored, and an empty set gives no windows.
std::vector<HourWindow> hours_to_windows(std::uint32_t hours) {
  std::vector<HourWindow> runs;
  for (std::uint32_t h = 0; h < 24;) {
    if ((hours & (1u << h)) == 0) {
      ++h;
      continue;
    }
    std::uint32_t end = h;
    while (end < 24 && (hours & (1u << end)) != 0) ++end;
    runs.push_back({static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(end)});
    h = end;
  }
  // Hours 22, 23, 0 and 1 first come out as {0, 2} and {22, 24}, then merge into {22, 2}. The size
  // test keeps a full day as the single {0, 24}, where front and back are the same element.
  if (runs.size() > 1 && runs.front().start == 0 && runs.back().end == 24) {
    const HourWindow across{runs.back().start, runs.front().end};
    runs.pop_back();
    runs.erase(runs.begin());
    runs.push_back(across);
  }
  std::stable_sort(runs.begin(), runs.end(), [](const HourWindow& x, const HourWindow& y) { return x.start < y.start; });
  return runs;
}

Intersected<OperationalConstraints> OperationalConstraints::intersect(const OperationalConstraints& a,
                                                                      const OperationalConstraints& b) {
  Intersected<OperationalConstraints> out;
  out.value.blocked_actions = union_sorted(a.blocked_actions, b.blocked_actions);
  auto allowed = intersect_allowlists(a.allowed_actions, b.allowed_actions);
  out.value.allowed_actions = std::move(allowed.list);
  if (allowed.empty) out.restricted.emplace_back("operational.allowed_actions");
  return out;
}

Intersected<DataAccessConstraints> DataAccessConstraints::intersect(const DataAccessConstraints& a,
                                                                    const DataAccessConstraints& b) {
  Intersected<DataAccessConstraints> out;
  out.value.blocked_paths = union_sorted(a.blocked_paths, b.blocked_paths);
  out.value.blocked_patterns = union_sorted(a.blocked_patterns, b.blocked_patterns);
  auto read = intersect_allowlists(a.read_paths, b.read_paths);
  auto write = intersect_allowlists(a.write_paths, b.write_paths);
  out.value.read_paths = std::move(read.list);
  out.value.write_paths = std::move(write.list);
  if (read.empty) out.restricted.emplace_back("data_access.read_paths");
  if (write.empty) out.restricted.emplace_back("data_access.write_paths");
  return out;
}

Intersected<TemporalConstraints> TemporalConstraints::intersect(const TemporalConstraints& a,
                                                                const TemporalConstraints& b) {
  using namespace intersection_ops;
  Intersected<TemporalConstraints> out;
  out.value.max_session_hours = smaller_finite(a.max_session_hours, b.max_session_hours);
  // The longer wait satisfies both sides: 10 and 30 minutes give 30.
  if (a.cooldown_minutes && b.cooldown_minutes) {
    out.value.cooldown_minutes = std::max(*a.cooldown_minutes, *b.cooldown_minutes);
  } else {
    out.value.cooldown_minutes = a.cooldown_minutes ? a.cooldown_minutes : b.cooldown_minutes;
  }
  if (a.allowed_hours || b.allowed_hours) {
    // All 24 hours start out set, so a side without windows removes nothing. Hours 9 to 16 against
    // 12 to 19 leave 12 to 16, the window {12, 17}. With no shared hour the list is present but
    // empty.
    std::uint32_t hours = 0xFFFFFFu;
    if (a.allowed_hours) hours &= hour_set(*a.allowed_hours);
    if (b.allowed_hours) hours &= hour_set(*b.allowed_hours);
    out.value.allowed_hours = hours_to_windows(hours);
    if (hours == 0) out.restricted.emplace_back("temporal.allowed_hours");
  }
  return out;
}

Intersected<CommunicationConstraints> CommunicationConstraints::intersect(const CommunicationConstraints& a,
                                                                          const CommunicationConstraints& b) {
  Intersected<CommunicationConstraints> out;
  out.value.blocked_channels = union_sorted(a.blocked_channels, b.blocked_channels);
  auto allowed = intersect_allowlists(a.allowed_channels, b.allowed_channels);
  out.value.allowed_channels = std::move(allowed.list);
  out.value.requires_review = a.requires_review || b.requires_review;
  if (allowed.empty) out.restricted.emplace_back("communication.allowed_channels");
  return out;
}

IntersectionResult intersect_constraints(const ConstraintEnvelope& first, const std::vector<ConstraintEnvelope>& others) {
  using namespace intersection_ops;
  IntersectionResult result;
  result.envelope = first;
  // The signature fields belong to the first envelope, not to the combination; fields the loop
  // does not assign keep the first envelope's values.
  result.envelope.signed_by.reset();
  result.envelope.signed_at.reset();
  // An allowlist once emptied stays empty in later steps, so its name comes up again at each; the
  // set keeps one copy, in sorted order.
  std::set<std::string> restricted;
  // With no others, lists keep their given order and nothing is reported as fully restricted.
  for (const ConstraintEnvelope& next : others) {
    ConstraintEnvelope& e = result.envelope;
    auto operational = OperationalConstraints::intersect(e.operational, next.operational);
    auto data_access = DataAccessConstraints::intersect(e.data_access, next.data_access);
    auto temporal = TemporalConstraints::intersect(e.temporal, next.temporal);
    auto communication = CommunicationConstraints::intersect(e.communication, next.communication);
    e.operational = std::move(operational.value);
    e.data_access = std::move(data_access.value);
    e.financial = intersect_financial(e.financial, next.financial);
    e.temporal = std::move(temporal.value);
    e.communication = std::move(communication.value);
    collect(restricted, operational.restricted);
    collect(restricted, data_access.restricted);
    collect(restricted, temporal.restricted);
    collect(restricted, communication.restricted);
  }
  result.fully_restricted.assign(restricted.begin(), restricted.end());
  return result;
}

// Drops the names of fully restricted members; a caller that needs them has to use
// intersect_constraints.
ConstraintEnvelope ConstraintEnvelope::intersect(const ConstraintEnvelope& other) const {
  return intersect_constraints(*this, {other}).envelope;
}

}  // namespace verided::dravel
