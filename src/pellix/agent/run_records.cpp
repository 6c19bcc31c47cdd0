/*
 * Turns run results and streamed caller events into JSON text and back. One name table serves both
 * directions for event kinds: `to_string` indexes it, while the lookups turn a found position back
 * into the enum. Reading a result goes through its declared record and then fills in the total;
 * reading an event's kind runs the same reader over a record that holds nothing but `type`. Both
 * writers share one member sequence, so a "done" event and a plain result cannot drift apart.
 */
#include "pellix/agent/run_records.hpp"

#include <array>

#include "core/json/writer.hpp"
#include "core/saturating.hpp"
#include "pellix/internal/enum_names.hpp"

namespace verided::pellix::agent {

namespace {

// The order must match `CallerEventKind`, as positions are cast to and from the enum: `Done` has
// the value 5 and finds "done" at index 5. A kind added in only one of the two places shifts names
// or reads past the end.
constexpr std::array<std::string_view, 8> kEventKinds = {"text_delta",       "tool_call_start",
                                                         "tool_call_delta",  "tool_call_done",
                                                         "iteration_start",  "done",
                                                         "budget_exhausted", "error"};

}  // namespace
}  // namespace verided::pellix::agent

namespace verided::core::json {

// Stands ahead of `EventType` because a specialization must be declared before the first use that
// would instantiate the template.
template <>
struct FieldReader<pellix::agent::CallerEventKind> {
  static bool read(Reader& r, pellix::agent::CallerEventKind& out) {
    // A `type` that is no string names no variant at all.
    const int c = r.peek();
    if (c >= 0 && c != '"') return r.invalid_type("variant identifier");
    return pellix::detail::read_enum(r, "CallerEventWire", pellix::agent::kEventKinds, out);
  }
};

}  // namespace verided::core::json

namespace verided::pellix::agent {
namespace {

// Only the `type` member of an event object: every other member is skipped unread.
struct EventType {
  CallerEventKind type = CallerEventKind::TextDelta;
  static constexpr auto json_record() {
    return core::json::record<EventType>("CallerEventWire",
                                         core::json::required("type", &EventType::type));
  }
};

// Needs a non-empty `out`, since it looks at the last character: after "{" no comma is written,
// after a finished value one is. Text ending in a brace does not confuse it, because a string
// value ends with its quote.
void run_member(std::string& out, std::string_view name) {
  if (out.back() != '{') out += ',';
  core::json::write_string(out, name);
  out += ':';
}

// Writes no braces, which lets a caller put members of its own first.
void write_members(std::string& out, const TaodResultWire& result) {
  run_member(out, "final_response");
  core::json::write_string(out, result.final_response);
  run_member(out, "iterations");
  core::json::write_unsigned(out, result.iterations);
  run_member(out, "tool_calls");
  out += '[';
  for (std::size_t i = 0; i < result.tool_calls.size(); ++i) {
    if (i) out += ',';
    core::json::write_string(out, result.tool_calls[i]);
  }
  out += ']';
  run_member(out, "elapsed_ms");
  core::json::write_unsigned(out, result.elapsed_ms);
  run_member(out, "prompt_tokens");
  core::json::write_unsigned(out, result.prompt_tokens);
  run_member(out, "completion_tokens");
  core::json::write_unsigned(out, result.completion_tokens);
  run_member(out, "total_tokens");
  core::json::write_unsigned(out, result.total_tokens);
  run_member(out, "finish_reason");
  core::json::write_string(out, result.finish_reason);
}

}  // namespace

std::string_view to_string(CallerEventKind kind) {
  return kEventKinds[static_cast<std::size_t>(kind)];
}

Result<CallerEventKind, std::string> caller_event_kind(std::string_view type) {
  const auto index = detail::find_name(type, kEventKinds);
  if (!index) return std::unexpected(detail::unknown_variant(type, kEventKinds));
  return static_cast<CallerEventKind>(*index);
}

Result<TaodResultWire, core::json::Error> read_taod_result(std::string_view text) {
  auto read = core::json::read<TaodResultWire>(text);
  // With 120 prompt and 30 completion tokens the total becomes 150; a sum too large for 64 bits
  // stays at the maximum instead of wrapping.
  if (read && read->total_tokens == 0) {
    read->total_tokens = core::saturating_add(read->prompt_tokens, read->completion_tokens);
  }
  return read;
}

Result<CallerEventKind, core::json::Error> read_caller_event_kind(std::string_view event) {
  core::json::Reader r(event);
  EventType tagged;
  // `finish` runs only once the object was read, and a failure of either step leaves its error in
  // the reader.
  if (!core::json::read_field(r, tagged) || !r.finish()) return std::unexpected(r.take_error());
  return tagged.type;
}

void write(std::string& out, const TaodResultWire& result) {
  out += '{';
  write_members(out, result);
  out += '}';
}

std::string write_done_event(const TaodResultWire& result) {
  std::string out = "{";
  run_member(out, "type");
  core::json::write_string(out, "done");
  write_members(out, result);
  out += '}';
  return out;
}

}  // namespace verided::pellix::agent
