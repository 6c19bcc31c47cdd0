/*
 * Reads, compares, hashes and writes envelopes. Text comes in through the JSON record reader,
 * which uses the HourWindow reader here for time windows, and goes out through the to_tree
 * methods, which build one ordered tree per dimension. dimensions_tree joins those trees and is
 * the sole input to the hash, while the full tree adds the signature members after them. The
 * tightness comparison works on the values instead, turning windows into bit sets so that they
 * compare by the hours they admit. No state is kept between calls.
 */
#include "dravel/constraint_envelope.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "dravel/record_json.hpp"

namespace verided::core::json {

// An hour window is a two-element array; the refusals name that shape "a tuple of size 2".
bool FieldReader<dravel::HourWindow>::read(Reader& r, dravel::HourWindow& out) {
  constexpr std::string_view kShape = "a tuple of size 2";
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '[') return r.invalid_type(kShape);
  // Paired with leave_nested below, which runs once the closing bracket has been read.
  if (!r.enter_nested()) return false;
  r.bump();
  bool first = true;
  bool more = false;
  // The loop fills start, then end, straight into the caller's value, so a read that fails on the
  // second entry has already changed out.start.
  std::uint8_t* hours[2] = {&out.start, &out.end};
  for (std::size_t i = 0; i < 2; ++i) {
    if (!r.seq_next(first, more)) return false;
    if (!more) {
      (void)r.seq_end();
      // The array closed early, and i is the number of entries read: "[9]" gives "invalid length
      // 1, expected a tuple of size 2".
      return r.fail_here("invalid length " + std::to_string(i) + ", expected " + std::string(kShape));
    }
    if (!read_field(r, *hours[i])) return false;
  }
  // A third entry is "trailing characters" ("trailing comma" before the closing bracket).
  if (!r.seq_end()) return false;
  r.leave_nested();
  return true;
}

}  // namespace verided::core::json

namespace verided::dravel {

namespace {

// Exact text match: a path does not cover the paths below it, and a pattern is not expanded.
bool contains(const std::vector<std::string>& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

// Every entry other blocks, self blocks too.
bool blocks_all(const std::vector<std::string>& self, const std::vector<std::string>& other) {
  // An empty list in other passes at once. Extra entries in self are fine, since blocking more is
  // tighter.
  return std::all_of(other.begin(), other.end(), [&](const std::string& e) { return contains(self, e); });
}

// Where other has an allowlist, self has one within it.
bool allowlist_within(const std::optional<std::vector<std::string>>& self,
                      const std::optional<std::vector<std::string>>& other) {
  if (!other) return true;
  if (!self) return false;
  // An empty allowlist in self passes against any list: it permits nothing, which is as tight as a
  // list can be.
  return std::all_of(self->begin(), self->end(), [&](const std::string& e) { return contains(*other, e); });
}

// Where other has a limit, self has one no larger; NaN on either side fails.
bool limit_within(const std::optional<double>& self, const std::optional<double>& other) {
  if (!other) return true;
  if (!self) return false;
  return *self <= *other;  // false whenever either is NaN
}


}  // namespace

// Windows are joined, so overlaps and duplicates change nothing, and an empty list gives 0, no
// hour at all. An absent list means all hours and has to be handled by the caller.
std::uint32_t hour_set(const std::vector<HourWindow>& windows) {
  std::uint32_t mask = 0;
  for (const HourWindow& w : windows) {
    for (std::uint32_t h = 0; h < 24; ++h) {
      // {22, 2} wraps and admits 22, 23, 0 and 1; {9, 17} admits 9 to 16. With start equal to end
      // the second form applies, and no hour satisfies it.
      const bool in = w.end < w.start ? (h >= w.start || h < w.end) : (w.start <= h && h < w.end);
      if (in) mask |= 1u << h;
    }
  }
  return mask;
}

// Each dimension can only refuse; the result is true when none does. Equal envelopes without NaN
// limits therefore count as tighter than each other, and two envelopes can each fail against the
// other.
bool ConstraintEnvelope::is_tighter_than(const ConstraintEnvelope& other) const {
  const auto& so = operational;
  const auto& oo = other.operational;
  if (!blocks_all(so.blocked_actions, oo.blocked_actions) || !allowlist_within(so.allowed_actions, oo.allowed_actions)) {
    return false;
  }
  const auto& sd = data_access;
  const auto& od = other.data_access;
  if (!blocks_all(sd.blocked_paths, od.blocked_paths) || !blocks_all(sd.blocked_patterns, od.blocked_patterns) ||
      !allowlist_within(sd.read_paths, od.read_paths) || !allowlist_within(sd.write_paths, od.write_paths)) {
    return false;
  }
  const auto& sf = financial;
  const auto& of = other.financial;
  // Budget tracking works as a duty: if other demands it, self must too, while self may demand it
  // alone.
  if (!limit_within(sf.max_cost_per_session, of.max_cost_per_session) ||
      !limit_within(sf.max_cost_per_action, of.max_cost_per_action) || (of.budget_tracking && !sf.budget_tracking)) {
    return false;
  }
  const auto& st = temporal;
  const auto& ot = other.temporal;
  if (!limit_within(st.max_session_hours, ot.max_session_hours)) return false;
  // The comparison runs the other way from the limits above, because a longer cooldown is tighter:
  // against 10 minutes, 15 passes and 5 fails.
  if (ot.cooldown_minutes && (!st.cooldown_minutes || *st.cooldown_minutes < *ot.cooldown_minutes)) return false;
  if (ot.allowed_hours) {
    if (!st.allowed_hours) return false;
    const std::uint32_t mine = hour_set(*st.allowed_hours);
    // Looks for an hour that self admits and other does not. With other at {9, 17}, a window {9,
    // 12} leaves no bit over, while {8, 12} leaves bit 8 and fails.
    if ((mine & ~hour_set(*ot.allowed_hours)) != 0) return false;
  }
  const auto& sc = communication;
  const auto& oc = other.communication;
  return blocks_all(sc.blocked_channels, oc.blocked_channels) &&
         allowlist_within(sc.allowed_channels, oc.allowed_channels) && (!oc.requires_review || sc.requires_review);
}

namespace {

// An absent list becomes null and an empty one an empty array; the two must stay distinct, as the
// first admits all hours and the second none.
Json hours_tree(const std::optional<std::vector<HourWindow>>& hours) {
  if (!hours) return Json();
  Json::Array windows;
  windows.reserve(hours->size());
  for (const HourWindow& w : *hours) {
    windows.emplace_back(Json::Array{Json(static_cast<std::int64_t>(w.start)), Json(static_cast<std::int64_t>(w.end))});
  }
  return Json(std::move(windows));
}

}  // namespace

Json OperationalConstraints::to_tree() const {
  return OrderedObject()
      .add_optional_texts("allowed_actions", allowed_actions)
      .add_texts("blocked_actions", blocked_actions)
      .take();
}

Json DataAccessConstraints::to_tree() const {
  return OrderedObject()
      .add_optional_texts("read_paths", read_paths)
      .add_optional_texts("write_paths", write_paths)
      .add_texts("blocked_paths", blocked_paths)
      .add_texts("blocked_patterns", blocked_patterns)
      .take();
}

Json FinancialConstraints::to_tree() const {
  return OrderedObject()
      .add_float("max_cost_per_session", max_cost_per_session)
      .add_float("max_cost_per_action", max_cost_per_action)
      .add("budget_tracking", Json(budget_tracking))
      .take();
}

Json TemporalConstraints::to_tree() const {
  return OrderedObject()
      .add_float("max_session_hours", max_session_hours)
      .add("allowed_hours", hours_tree(allowed_hours))
      .add("cooldown_minutes", cooldown_minutes ? Json(*cooldown_minutes) : Json())
      .take();
}

Json CommunicationConstraints::to_tree() const {
  return OrderedObject()
      .add_optional_texts("allowed_channels", allowed_channels)
      .add_texts("blocked_channels", blocked_channels)
      .add("requires_review", Json(requires_review))
      .take();
}

// envelope_hash is taken over this tree, so adding, dropping or renaming a member here or in a
// dimension's to_tree changes the hashes of existing envelopes.
Json ConstraintEnvelope::dimensions_tree() const {
  return OrderedObject()
      .add("operational", operational.to_tree())
      .add("data_access", data_access.to_tree())
      .add("financial", financial.to_tree())
      .add("temporal", temporal.to_tree())
      .add("communication", communication.to_tree())
      .take();
}

Json ConstraintEnvelope::to_tree() const {
  Json tree = dimensions_tree();
  // Appends straight to the member list; neither signature name is among the five dimension names,
  // so no key occurs twice.
  auto& members = tree.as_object().members_unchecked();
  members.emplace_back("signed_by", signed_by ? Json(*signed_by) : Json());
  members.emplace_back("signed_at", signed_at ? Json(time_text(*signed_at)) : Json());
  return tree;
}

// Windows are hashed as written, not by the hours they admit: [[22,2]] and [[22,24],[0,2]] compare
// alike in is_tighter_than but hash differently.
std::string ConstraintEnvelope::envelope_hash() const { return canonical_hash_hex(dimensions_tree()); }

std::string ConstraintEnvelope::to_pretty_json() const { return pretty_text(to_tree()); }

void write_json(std::string& out, const ConstraintEnvelope& e) { core::json::write(out, e.to_tree()); }

std::string to_json(const ConstraintEnvelope& envelope) {
  std::string out;
  write_json(out, envelope);
  return out;
}

Result<ConstraintEnvelope, core::json::Error> envelope_from_json(std::string_view text) {
  return core::json::read<ConstraintEnvelope>(text);
}

namespace {

// Expands the field tuple of the type's json_record into a list, so the names checked here are the
// same ones the reader is declared with.
template <class R>
std::vector<std::string_view> record_field_names() {
  constexpr auto spec = R::json_record();
  return std::apply([](const auto&... field) { return std::vector<std::string_view>{field.name...}; }, spec.fields);
}

// Appends the unknown-field text of each member of `object` that `names` does not hold.
void note_unknown_members(const Json& object, const std::vector<std::string_view>& names, std::string_view within,
                          std::vector<std::string>& out) {
  // A dimension holding null, a number or an array has no member names to check, so it adds
  // nothing.
  if (!object.is_object()) return;
  for (const auto& [key, value] : object.as_object()) {
    if (std::find(names.begin(), names.end(), key) != names.end()) continue;
    std::string fault = core::json::detail::unknown_field(key, names);
    out.push_back(within.empty() ? std::move(fault) : std::string(within) + ": " + fault);
  }
}

}  // namespace

// Faults of the envelope itself come first, then those of each dimension in the order of the calls
// below. Text that does not parse also gives an empty list, so an empty result does not show that
// envelope_from_json would succeed.
std::vector<std::string> unknown_envelope_members(std::string_view text) {
  std::vector<std::string> out;
  auto tree = core::json::parse(text);
  if (!tree || !tree->is_object()) return out;
  note_unknown_members(*tree, record_field_names<ConstraintEnvelope>(), "", out);
  const auto dimension = [&](std::string_view name, std::vector<std::string_view> names) {
    // A dimension missing from the text adds nothing here.
    if (const Json* member = tree->as_object().find(name)) note_unknown_members(*member, names, name, out);
  };
  dimension("operational", record_field_names<OperationalConstraints>());
  dimension("data_access", record_field_names<DataAccessConstraints>());
  dimension("financial", record_field_names<FinancialConstraints>());
  dimension("temporal", record_field_names<TemporalConstraints>());
  dimension("communication", record_field_names<CommunicationConstraints>());
  return out;
}

}  // namespace verided::dravel
