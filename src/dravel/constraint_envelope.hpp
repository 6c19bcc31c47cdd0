// ConstraintEnvelope: the trust project's limits on what an agent may do, in five dimensions
// (operational, data access, financial, temporal, communication) plus who signed it and when.
//
// A plain value; copies are independent. The default envelope restricts nothing. Lists keep
// their order and duplicates; entries compare as exact texts. Safe to share read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/time.hpp"

namespace verided::dravel {

// One dimension combined with another: the value, and the member paths
// ("operational.allowed_actions", ...) that came out fully restricted.
template <class T>
struct Intersected {
  T value;
  std::vector<std::string> restricted;
};

struct OperationalConstraints {
  std::optional<std::vector<std::string>> allowed_actions;  // absent: every action permitted
  std::vector<std::string> blocked_actions;

  friend bool operator==(const OperationalConstraints&, const OperationalConstraints&) = default;
  // Every member in declaration order, absent values and non-finite limits as null.
  core::json::Json to_tree() const;
  static Intersected<OperationalConstraints> intersect(const OperationalConstraints& a, const OperationalConstraints& b);
  static constexpr auto json_record() {
    using R = OperationalConstraints;
    return core::json::record<R>("OperationalConstraints",
                                 core::json::optional("allowed_actions", &R::allowed_actions),
                                 core::json::optional("blocked_actions", &R::blocked_actions));
  }
};

struct DataAccessConstraints {
  std::optional<std::vector<std::string>> read_paths;
  std::optional<std::vector<std::string>> write_paths;
  std::vector<std::string> blocked_paths;
  std::vector<std::string> blocked_patterns;

  friend bool operator==(const DataAccessConstraints&, const DataAccessConstraints&) = default;
  // Every member in declaration order, absent values and non-finite limits as null.
  core::json::Json to_tree() const;
  static Intersected<DataAccessConstraints> intersect(const DataAccessConstraints& a, const DataAccessConstraints& b);
  static constexpr auto json_record() {
    using R = DataAccessConstraints;
    return core::json::record<R>("DataAccessConstraints",
                                 core::json::optional("read_paths", &R::read_paths),
                                 core::json::optional("write_paths", &R::write_paths),
                                 core::json::optional("blocked_paths", &R::blocked_paths),
                                 core::json::optional("blocked_patterns", &R::blocked_patterns));
  }
};

struct FinancialConstraints {
  std::optional<double> max_cost_per_session;  // dollars; absent: unlimited
  std::optional<double> max_cost_per_action;
  bool budget_tracking = false;

  // NaN limits make two envelopes unequal, as floats are.
  friend bool operator==(const FinancialConstraints&, const FinancialConstraints&) = default;
  // Every member in declaration order, absent values and non-finite limits as null.
  core::json::Json to_tree() const;
  static constexpr auto json_record() {
    using R = FinancialConstraints;
    return core::json::record<R>("FinancialConstraints",
                                 core::json::optional("max_cost_per_session", &R::max_cost_per_session),
                                 core::json::optional("max_cost_per_action", &R::max_cost_per_action),
                                 core::json::optional("budget_tracking", &R::budget_tracking));
  }
};

// Hours of the day [start, end) on the 24-hour clock; end < start runs across midnight,
// end == start admits no hour, end 24 is the end of the day.
struct HourWindow {
  std::uint8_t start = 0;
  std::uint8_t end = 0;
  friend bool operator==(const HourWindow&, const HourWindow&) = default;
};

// The hours 0 to 23 that a list of windows admits, bit h for hour h.
std::uint32_t hour_set(const std::vector<HourWindow>& windows);

struct TemporalConstraints {
  std::optional<double> max_session_hours;
  std::optional<std::vector<HourWindow>> allowed_hours;  // absent: all hours
  std::optional<std::uint64_t> cooldown_minutes;

  friend bool operator==(const TemporalConstraints&, const TemporalConstraints&) = default;
  // Every member in declaration order, absent values and non-finite limits as null.
  core::json::Json to_tree() const;
  static Intersected<TemporalConstraints> intersect(const TemporalConstraints& a, const TemporalConstraints& b);
  static constexpr auto json_record() {
    using R = TemporalConstraints;
    return core::json::record<R>("TemporalConstraints",
                                 core::json::optional("max_session_hours", &R::max_session_hours),
                                 core::json::optional("allowed_hours", &R::allowed_hours),
                                 core::json::optional("cooldown_minutes", &R::cooldown_minutes));
  }
};

struct CommunicationConstraints {
  std::optional<std::vector<std::string>> allowed_channels;
  std::vector<std::string> blocked_channels;
  bool requires_review = false;

  friend bool operator==(const CommunicationConstraints&, const CommunicationConstraints&) = default;
  // Every member in declaration order, absent values and non-finite limits as null.
  core::json::Json to_tree() const;
  static Intersected<CommunicationConstraints> intersect(const CommunicationConstraints& a, const CommunicationConstraints& b);
  static constexpr auto json_record() {
    using R = CommunicationConstraints;
    return core::json::record<R>("CommunicationConstraints",
                                 core::json::optional("allowed_channels", &R::allowed_channels),
                                 core::json::optional("blocked_channels", &R::blocked_channels),
                                 core::json::optional("requires_review", &R::requires_review));
  }
};

struct ConstraintEnvelope {
  OperationalConstraints operational;
  DataAccessConstraints data_access;
  FinancialConstraints financial;
  TemporalConstraints temporal;
  CommunicationConstraints communication;
  std::optional<std::string> signed_by;  // absent while unsigned
  std::optional<core::UtcNanos> signed_at;

  // True when this envelope restricts at least as much as `other` in every dimension; a NaN
  // limit never passes a comparison. The signature is not compared.
  bool is_tighter_than(const ConstraintEnvelope& other) const;

  // The content hash: SHA-256 (lower-case hex) of the canonical text of the five
  // dimensions; the signature members are left out, so signing never changes it.
  std::string envelope_hash() const;
  // The five dimensions, then the signature members.
  core::json::Json to_tree() const;
  core::json::Json dimensions_tree() const;
  // The record file's text: the tree pretty-printed.
  std::string to_pretty_json() const;
  // The tightest envelope within both; unsigned.
  ConstraintEnvelope intersect(const ConstraintEnvelope& other) const;

  friend bool operator==(const ConstraintEnvelope&, const ConstraintEnvelope&) = default;
  static constexpr auto json_record() {
    using R = ConstraintEnvelope;
    return core::json::record<R>("ConstraintEnvelope", core::json::required("operational", &R::operational),
                                 core::json::required("data_access", &R::data_access),
                                 core::json::required("financial", &R::financial),
                                 core::json::required("temporal", &R::temporal),
                                 core::json::required("communication", &R::communication),
                                 core::json::optional("signed_by", &R::signed_by),
                                 core::json::with_reader(core::json::optional("signed_at", &R::signed_at), &core::json::read_optional_relaxed_time));
  }
};

// Appends the envelope's compact JSON object: every member in declaration order, absent
// values and non-finite limits as null, hour windows as [start,end].
void write_json(std::string& out, const ConstraintEnvelope& envelope);
std::string to_json(const ConstraintEnvelope& envelope);
Result<ConstraintEnvelope, core::json::Error> envelope_from_json(std::string_view text);
// The members of an envelope's JSON object that name no field, of the envelope or of one of
// its dimensions, each as its reader's "unknown field" text (led by the dimension it stands
// in). envelope_from_json skips them, so that stored and signed envelopes written by another
// version still read; a caller taking an envelope a person wrote reports or refuses them,
// since a misspelt rule ("blocked_action") would otherwise bind nothing. Text that is not a
// JSON object has none.
std::vector<std::string> unknown_envelope_members(std::string_view text);

}  // namespace verided::dravel

namespace verided::core::json {

// [start, end]: exactly two integers from 0 to 255.
template <>
struct FieldReader<dravel::HourWindow> {
  static bool read(Reader& r, dravel::HourWindow& out);
};

}  // namespace verided::core::json
