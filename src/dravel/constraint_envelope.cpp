#include "dravel/constraint_envelope.hpp"

#include <algorithm>
#include <cmath>

#include "core/json/writer.hpp"

namespace verided::core::json {

bool FieldReader<dravel::HourWindow>::read(Reader& r, dravel::HourWindow& out) {
  const int c = r.peek();
  if (c < 0) return r.fail_peek(msg::kEofValue);
  if (c != '[') return r.invalid_type("an hour window [start, end]");
  if (!r.enter_nested()) return false;
  r.bump();
  bool first = true;
  bool more = false;
  std::uint8_t* hours[2] = {&out.start, &out.end};
  for (std::size_t i = 0; i < 2; ++i) {
    if (!r.seq_next(first, more)) return false;
    if (!more) {
      (void)r.seq_end();
      return r.fail_here("invalid length " + std::to_string(i) + ", expected an hour window of 2 hours");
    }
    if (!read_field(r, *hours[i])) return false;
  }
  if (!r.seq_next(first, more)) return false;
  if (more) return r.fail_peek("invalid length 3, expected an hour window of 2 hours");
  r.bump();  // ']'
  r.leave_nested();
  return true;
}

}  // namespace verided::core::json

namespace verided::dravel {

namespace {

void key(std::string& out, std::string_view name) {
  if (out.back() != '{') out += ',';
  core::json::write_string(out, name);
  out += ':';
}

void write_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    core::json::write_string(out, items[i]);
  }
  out += ']';
}

void write_optional_list(std::string& out, const std::optional<std::vector<std::string>>& items) {
  if (items) {
    write_list(out, *items);
  } else {
    out += "null";
  }
}

void write_limit(std::string& out, const std::optional<double>& limit) {
  if (limit && std::isfinite(*limit)) {
    core::json::write_float(out, *limit);
  } else {
    out += "null";
  }
}

bool contains(const std::vector<std::string>& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

// Every entry other blocks, self blocks too.
bool blocks_all(const std::vector<std::string>& self, const std::vector<std::string>& other) {
  return std::all_of(other.begin(), other.end(), [&](const std::string& e) { return contains(self, e); });
}

// Where other has an allowlist, self has one within it.
bool allowlist_within(const std::optional<std::vector<std::string>>& self,
                      const std::optional<std::vector<std::string>>& other) {
  if (!other) return true;
  if (!self) return false;
  return std::all_of(self->begin(), self->end(), [&](const std::string& e) { return contains(*other, e); });
}

// Where other has a limit, self has one no larger; NaN on either side fails.
bool limit_within(const std::optional<double>& self, const std::optional<double>& other) {
  if (!other) return true;
  if (!self) return false;
  return *self <= *other;  // false whenever either is NaN
}

std::uint32_t hour_set(const std::vector<HourWindow>& windows) {
  std::uint32_t mask = 0;
  for (const HourWindow& w : windows) {
    for (std::uint32_t h = 0; h < 24; ++h) {
      const bool in = w.end < w.start ? (h >= w.start || h < w.end) : (w.start <= h && h < w.end);
      if (in) mask |= 1u << h;
    }
  }
  return mask;
}

}  // namespace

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
  if (!limit_within(sf.max_cost_per_session, of.max_cost_per_session) ||
      !limit_within(sf.max_cost_per_action, of.max_cost_per_action) || (of.budget_tracking && !sf.budget_tracking)) {
    return false;
  }
  const auto& st = temporal;
  const auto& ot = other.temporal;
  if (!limit_within(st.max_session_hours, ot.max_session_hours)) return false;
  if (ot.cooldown_minutes && (!st.cooldown_minutes || *st.cooldown_minutes < *ot.cooldown_minutes)) return false;
  if (ot.allowed_hours) {
    if (!st.allowed_hours) return false;
    const std::uint32_t mine = hour_set(*st.allowed_hours);
    if ((mine & ~hour_set(*ot.allowed_hours)) != 0) return false;
  }
  const auto& sc = communication;
  const auto& oc = other.communication;
  return blocks_all(sc.blocked_channels, oc.blocked_channels) &&
         allowlist_within(sc.allowed_channels, oc.allowed_channels) && (!oc.requires_review || sc.requires_review);
}

void write_json(std::string& out, const ConstraintEnvelope& e) {
  out += '{';
  key(out, "operational");
  out += '{';
  key(out, "allowed_actions");
  write_optional_list(out, e.operational.allowed_actions);
  key(out, "blocked_actions");
  write_list(out, e.operational.blocked_actions);
  out += '}';
  key(out, "data_access");
  out += '{';
  key(out, "read_paths");
  write_optional_list(out, e.data_access.read_paths);
  key(out, "write_paths");
  write_optional_list(out, e.data_access.write_paths);
  key(out, "blocked_paths");
  write_list(out, e.data_access.blocked_paths);
  key(out, "blocked_patterns");
  write_list(out, e.data_access.blocked_patterns);
  out += '}';
  key(out, "financial");
  out += '{';
  key(out, "max_cost_per_session");
  write_limit(out, e.financial.max_cost_per_session);
  key(out, "max_cost_per_action");
  write_limit(out, e.financial.max_cost_per_action);
  key(out, "budget_tracking");
  out += e.financial.budget_tracking ? "true" : "false";
  out += '}';
  key(out, "temporal");
  out += '{';
  key(out, "max_session_hours");
  write_limit(out, e.temporal.max_session_hours);
  key(out, "allowed_hours");
  if (e.temporal.allowed_hours) {
    out += '[';
    for (std::size_t i = 0; i < e.temporal.allowed_hours->size(); ++i) {
      const HourWindow& w = (*e.temporal.allowed_hours)[i];
      if (i) out += ',';
      out += '[';
      core::json::write_unsigned(out, w.start);
      out += ',';
      core::json::write_unsigned(out, w.end);
      out += ']';
    }
    out += ']';
  } else {
    out += "null";
  }
  key(out, "cooldown_minutes");
  if (e.temporal.cooldown_minutes) {
    core::json::write_unsigned(out, *e.temporal.cooldown_minutes);
  } else {
    out += "null";
  }
  out += '}';
  key(out, "communication");
  out += '{';
  key(out, "allowed_channels");
  write_optional_list(out, e.communication.allowed_channels);
  key(out, "blocked_channels");
  write_list(out, e.communication.blocked_channels);
  key(out, "requires_review");
  out += e.communication.requires_review ? "true" : "false";
  out += '}';
  key(out, "signed_by");
  if (e.signed_by) {
    core::json::write_string(out, *e.signed_by);
  } else {
    out += "null";
  }
  key(out, "signed_at");
  if (e.signed_at) {
    core::json::write_string(out, core::iso8601_z(core::UtcTime::from(*e.signed_at)));
  } else {
    out += "null";
  }
  out += '}';
}

std::string to_json(const ConstraintEnvelope& envelope) {
  std::string out;
  write_json(out, envelope);
  return out;
}

Result<ConstraintEnvelope, core::json::Error> envelope_from_json(std::string_view text) {
  return core::json::read<ConstraintEnvelope>(text);
}

}  // namespace verided::dravel
