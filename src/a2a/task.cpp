/*
 * Converts tasks, statuses and artifacts between C++ values and JSON, and classifies task states.
 * Reading follows the json_record tables through read_record_value, with read_state and
 * read_timestamp_field handling the two fields that have their own text forms. Writing builds each
 * object by hand and leaves out absent optional members instead of writing null. State names go
 * both ways through one table, and timestamps are brought to a form the RFC 3339 parser accepts
 * before it judges them.
 */
#include "a2a/task.hpp"

#include <array>

#include <fmt/format.h>

#include "core/result_try.hpp"

namespace verided::a2a {

namespace {

using core::json::Json;
using core::json::JsonObject;
using core::json::Reader;

struct StateRow {
  std::string_view name;
  std::string_view display;
};

// Indexed by the numeric value of A2ATaskState, so the rows must keep the enum's order: Working is
// 2 and finds TASK_STATE_WORKING. A new enumerator needs its row here and its name in the list
// below.
constexpr std::array<StateRow, 9> kStates{{
    {"TASK_STATE_UNSPECIFIED", "Unspecified"},
    {"TASK_STATE_SUBMITTED", "Submitted"},
    {"TASK_STATE_WORKING", "Working"},
    {"TASK_STATE_COMPLETED", "Completed"},
    {"TASK_STATE_FAILED", "Failed"},
    {"TASK_STATE_CANCELED", "Canceled"},
    {"TASK_STATE_INPUT_REQUIRED", "InputRequired"},
    {"TASK_STATE_REJECTED", "Rejected"},
    {"TASK_STATE_AUTH_REQUIRED", "AuthRequired"},
}};

// The order in which an unknown state lists the accepted names.
constexpr std::array<std::string_view, 9> kStateChoices{
    "TASK_STATE_SUBMITTED",      "TASK_STATE_WORKING",  "TASK_STATE_COMPLETED",
    "TASK_STATE_FAILED",         "TASK_STATE_CANCELED", "TASK_STATE_INPUT_REQUIRED",
    "TASK_STATE_REJECTED",       "TASK_STATE_AUTH_REQUIRED", "TASK_STATE_UNSPECIFIED"};

// An empty name reads as Unspecified. Other names must match exactly, so the display form
// "Working" is refused with the list of accepted names.
Result<A2ATaskState, std::string> state_from_name(std::string_view name) {
  if (name.empty()) return A2ATaskState::Unspecified;
  for (std::size_t i = 0; i < kStates.size(); ++i) {
    if (kStates[i].name == name) return static_cast<A2ATaskState>(i);
  }
  return unexpected(core::json::detail::unknown_variant(name, kStateChoices));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The offset forms the date-time parser does not take ("UTC", "+0200", U+2212) rewritten
// into the ones it does; everything else is left for it to judge.
std::string canonical_offset(std::string_view text) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::string s(text);
  if (s.size() >= 3) {
    std::string tail = s.substr(s.size() - 3);
    for (char& c : tail) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    // The white space before the name goes too: "2025-03-04T05:06:05 utc" becomes
    // "2025-03-04T05:06:05Z".
    if (tail == "UTC") {
      std::string_view head = std::string_view(s).substr(0, s.size() - 3);
      while (!head.empty() && is_space(head.back())) head.remove_suffix(1);
      return std::string(head) + "Z";
    }
  }
  const std::string minus = "\xE2\x88\x92";
  // A numeric offset sits after the time, so look for its sign after the "T" separator.
  const std::size_t time_at = s.find_first_of("Tt ", 8);
  // Without a separator from index 8 on, the text goes to the parser unchanged. In
  // 2025-03-04T05:06:05 it sits at index 10, so the hyphens of the date are never taken for an
  // offset sign.
  if (time_at == std::string::npos) return s;
  std::size_t sign = s.find_first_of("+-", time_at);
  const std::size_t uminus = s.find(minus, time_at);
  // U+2212 takes three bytes in UTF-8 and shrinks to one here. The replacement starts at uminus,
  // so that index is still right for the new sign.
  if (uminus != std::string::npos && (sign == std::string::npos || uminus < sign)) {
    s.replace(uminus, minus.size(), "-");
    sign = uminus;
  }
  if (sign == std::string::npos) return s;
  const std::string_view offset = std::string_view(s).substr(sign + 1);
  // Only four characters without a colon are split: "+0200" becomes "+02:00", while "+02:00" and
  // "+02" stay as they are.
  if (offset.size() == 4 && offset.find(':') == std::string_view::npos) {
    // The offset view points into s, which is sound only because the whole right side is built
    // before s is assigned.
    s = s.substr(0, sign + 1) + std::string(offset.substr(0, 2)) + ":" + std::string(offset.substr(2));
  }
  return s;
}

Json text_list_json(const std::vector<std::string>& items) {
  Json::Array out;
  for (const auto& s : items) out.emplace_back(s);
  return Json(std::move(out));
}

}  // namespace

std::string_view state_name(A2ATaskState state) { return kStates[static_cast<std::size_t>(state)].name; }
std::string_view state_display(A2ATaskState state) { return kStates[static_cast<std::size_t>(state)].display; }

// These states are final: the task store refuses changes to such a task and its stream closes.
// Unspecified is neither terminal nor interrupted.
bool is_terminal(A2ATaskState s) {
  return s == A2ATaskState::Completed || s == A2ATaskState::Failed || s == A2ATaskState::Canceled ||
         s == A2ATaskState::Rejected;
}
bool is_interrupted(A2ATaskState s) { return s == A2ATaskState::InputRequired || s == A2ATaskState::AuthRequired; }

// Goes through JSON text so that a value on its own obeys the same rules and gives the same
// messages as a state field read inside a record.
Result<A2ATaskState, std::string> deserialize_state(const Json& value) {
  const std::string text = core::json::to_text(value);
  Reader r(text);
  A2ATaskState state{};
  if (!record_fields::read_state(r, state)) return unexpected(r.take_error().message);
  return state;
}

std::string write_timestamp(core::UtcNanos at) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: one nanosecond
  // before the epoch is 23:59:59.999999999 on 1969-12-31.
  const auto day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss hms{at - day};
  const auto ns = static_cast<std::int64_t>(hms.subseconds().count());
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (ns != 0) {
    // The coarsest unit is tried first, since whole milliseconds also divide by 1000. 120000000 ns
    // gives ".120", 120500000 gives ".120500" and 120500001 gives ".120500001".
    if (ns % 1'000'000 == 0) {
      out += fmt::format(".{:03}", ns / 1'000'000);
    } else if (ns % 1000 == 0) {
      out += fmt::format(".{:06}", ns / 1000);
    } else {
      out += fmt::format(".{:09}", ns);
    }
  }
  out += 'Z';
  return out;
}

Result<core::UtcNanos, std::string> read_timestamp(std::string_view text) {
  VERIDED_TRY(parsed, core::parse_rfc3339(canonical_offset(text)));
  return *parsed;
}

namespace record_fields {

// The type is checked before the text is read, so a number or object is reported as a wrong type
// and not as an unknown name. The output is set only on success.
bool read_state(Reader& r, A2ATaskState& out) {
  if (r.peek() != '"') return r.invalid_type("a string");
  std::string_view name;
  if (!core::json::detail::read_text(r, name)) return false;
  auto state = state_from_name(name);
  if (!state) return r.fail_here(state.error());
  out = *state;
  return true;
}

bool read_timestamp_field(Reader& r, std::optional<core::UtcNanos>& out) {
  const int c = r.peek();
  // An explicit null clears the field and counts as success. The first letter is consumed here, so
  // only "ull" remains to be matched.
  if (c == 'n') {
    r.bump();
    if (!r.parse_ident("ull")) return false;
    out.reset();
    return true;
  }
  if (c != '"') return r.invalid_type("an RFC 3339 formatted date and time string");
  std::string_view text;
  if (!core::json::detail::read_text(r, text)) return false;
  auto at = read_timestamp(text);
  if (!at) return r.fail_here(at.error());
  out = *at;
  return true;
}

}  // namespace record_fields

Result<A2ATaskStatus, std::string> A2ATaskStatus::deserialize(const Json& value) {
  return read_record_value<A2ATaskStatus>(value);
}
Result<A2AArtifact, std::string> A2AArtifact::deserialize(const Json& value) {
  return read_record_value<A2AArtifact>(value);
}
Result<A2ATask, std::string> A2ATask::deserialize(const Json& value) { return read_record_value<A2ATask>(value); }

// The state is written even when Unspecified, because the record table requires it on reading.
Json A2ATaskStatus::serialize() const {
  JsonObject o;
  o.insert("state", Json(state_name(state)));
  if (message) o.insert("message", message->serialize());
  if (timestamp) o.insert("timestamp", Json(write_timestamp(*timestamp)));
  return Json(std::move(o));
}

Json A2AArtifact::serialize() const {
  JsonObject o;
  o.insert("artifactId", Json(artifact_id));
  if (name) o.insert("name", Json(*name));
  if (description) o.insert("description", Json(*description));
  Json::Array list;
  for (const A2APart& p : parts) list.push_back(part_to_json(p));
  // Written even when empty, since "parts" is a required member on reading.
  o.insert("parts", Json(std::move(list)));
  if (metadata) o.insert("metadata", Json(*metadata));
  if (extensions) o.insert("extensions", text_list_json(*extensions));
  return Json(std::move(o));
}

Json A2ATask::serialize() const {
  JsonObject o;
  o.insert("id", Json(id));
  o.insert("contextId", Json(context_id));
  o.insert("status", status.serialize());
  // A list that is present but empty is written as [], whereas an absent one leaves no member at
  // all; the same holds for the history.
  if (artifacts) {
    Json::Array list;
    for (const A2AArtifact& a : *artifacts) list.push_back(a.serialize());
    o.insert("artifacts", Json(std::move(list)));
  }
  if (history) {
    Json::Array list;
    for (const A2AMessage& m : *history) list.push_back(m.serialize());
    o.insert("history", Json(std::move(list)));
  }
  if (metadata) o.insert("metadata", Json(*metadata));
  return Json(std::move(o));
}

void apply_history_length(A2ATask& task, std::optional<std::uint64_t> length) {
  if (!length) return;
  if (*length == 0) {
    // Dropping the optional, not just emptying the list, makes serialize leave out the "history"
    // member.
    task.history.reset();
    return;
  }
  // The size test keeps the iterator arithmetic within the list. With 5 messages and a length of
  // 2, the first 3 are erased; with 2 or fewer, nothing changes.
  if (task.history && task.history->size() > *length) {
    auto& h = *task.history;
    h.erase(h.begin(), h.end() - static_cast<std::ptrdiff_t>(*length));
  }
}

}  // namespace verided::a2a
