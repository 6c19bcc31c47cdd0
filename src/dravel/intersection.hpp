// Folding several constraint envelopes into the tightest one within all of them, dimension
// by dimension: blocked lists unioned, allowlists intersected, limits the smaller, cooldown
// the longer, allowed hours the hours in both, flags or-ed. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dravel/constraint_envelope.hpp"

namespace verided::dravel {

struct IntersectionResult {
  ConstraintEnvelope envelope;                  // unsigned
  std::vector<std::string> fully_restricted;    // member paths, sorted, each once
  std::vector<std::string> warnings;            // stays empty
};

// `first` combined with each of `others` in order.
IntersectionResult intersect_constraints(const ConstraintEnvelope& first, const std::vector<ConstraintEnvelope>& others);

// Every entry of both, sorted by bytes, each once.
std::vector<std::string> union_sorted(const std::vector<std::string>& a, const std::vector<std::string>& b);

struct AllowlistIntersection {
  std::optional<std::vector<std::string>> list;  // absent: unrestricted
  bool empty = false;                            // present and empty
};
// Absent means unrestricted; the result is sorted and free of duplicates.
AllowlistIntersection intersect_allowlists(const std::optional<std::vector<std::string>>& a,
                                           const std::optional<std::vector<std::string>>& b);

// The runs of an hour set as windows sorted by start; a run ending at midnight and one
// starting there become one window across midnight.
std::vector<HourWindow> hours_to_windows(std::uint32_t hours);

// The names the fold's steps are known by elsewhere.
inline std::vector<std::string> sorted_union(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return union_sorted(a, b);
}
inline std::uint32_t windows_to_hours(const std::vector<HourWindow>& windows) { return hour_set(windows); }

}  // namespace verided::dravel
