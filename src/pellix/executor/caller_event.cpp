/*
 * Converts a run's events to their transport form, writes that form as JSON text and reads it
 * back. Reading first finds the kind, from a leading array tag or from the object's "type", and
 * then hands the fields to that kind's reader. The RecordTraits tables serve the reader and the
 * write_payload overloads the writer; they name the same members, so a change to one side needs
 * the same change on the other. Done events have no table or overload here: the agent functions
 * write and read them. Nothing here keeps state between calls.
 */
#include "pellix/executor/caller_event.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace verided::core::json {

// This table and its siblings leave out "type": in the object form the whole text reaches the
// reader, which skips that member as unknown. The specialisations must stand before read_as is
// instantiated with their payloads.
template <>
struct RecordTraits<pellix::executor::CallerEventWire::TextDelta> {
  static constexpr auto spec() {
    using T = pellix::executor::CallerEventWire::TextDelta;
    return record<T>("TextDelta", required("text", &T::text));
  }
};
template <>
struct RecordTraits<pellix::executor::CallerEventWire::ToolCallStart> {
  static constexpr auto spec() {
    using T = pellix::executor::CallerEventWire::ToolCallStart;
    return record<T>("ToolCallStart", required("name", &T::name), required("id", &T::id),
                     required("arguments", &T::arguments));
  }
};
template <>
struct RecordTraits<pellix::executor::CallerEventWire::ToolCallDelta> {
  static constexpr auto spec() {
    using T = pellix::executor::CallerEventWire::ToolCallDelta;
    // Here index comes first, as in write_payload, although CallerEvent::ToolCallDelta declares it
    // last.
    return record<T>("ToolCallDelta", required("index", &T::index), required("name", &T::name),
                     required("id", &T::id), required("arguments_delta", &T::arguments_delta));
  }
};
template <>
struct RecordTraits<pellix::executor::CallerEventWire::ToolCallDone> {
  static constexpr auto spec() {
    using T = pellix::executor::CallerEventWire::ToolCallDone;
    return record<T>("ToolCallDone", required("name", &T::name), required("id", &T::id),
                     required("result", &T::result), required("is_error", &T::is_error));
  }
};
template <>
struct RecordTraits<pellix::executor::CallerEventWire::IterationStart> {
  static constexpr auto spec() {
    using T = pellix::executor::CallerEventWire::IterationStart;
    return record<T>("IterationStart", required("iteration", &T::iteration));
  }
};
template <>
struct RecordTraits<pellix::executor::CallerEventWire::BudgetExhausted> {
  static constexpr auto spec() {
    using T = pellix::executor::CallerEventWire::BudgetExhausted;
    return record<T>("BudgetExhausted", required("budget_usd", &T::budget_usd),
                     required("consumed_usd", &T::consumed_usd));
  }
};
template <>
struct RecordTraits<pellix::executor::CallerEventWire::Error> {
  static constexpr auto spec() {
    using T = pellix::executor::CallerEventWire::Error;
    // The one optional member in these tables. The writer puts out null for an error without a
    // code, and that reads back as none.
    return record<T>("Error", required("message", &T::message), optional("code", &T::code));
  }
};

}  // namespace verided::core::json

namespace verided::pellix::executor {

namespace {

using core::json::Json;
using Wire = CallerEventWire;

// The JSON value of a tool's output; null when it has none.
Json output_json(const core::Value& value) {
  // Goes through the text form, so the result follows the same to_text rules as the text act_step
  // digests for the hook. Text that does not parse gives null instead of failing the event.
  auto parsed = core::json::parse(core::json::to_text(value));
  return parsed ? std::move(*parsed) : Json(nullptr);
}

// The comma is unconditional because "type" is already written before the first payload member.
// For the name text this appends ,"text": and the value must follow.
void member(std::string& out, std::string_view name) {
  out += ',';
  core::json::write_string(out, name);
  out += ':';
}

// One overload per payload kind except Done; the visit in write picks by type.
void write_payload(std::string& out, const Wire::TextDelta& e) {
  member(out, "text");
  core::json::write_string(out, e.text);
}
void write_payload(std::string& out, const Wire::ToolCallStart& e) {
  member(out, "name");
  core::json::write_string(out, e.name);
  member(out, "id");
  core::json::write_string(out, e.id);
  member(out, "arguments");
  // The arguments are written as a JSON value, not as a quoted string.
  core::json::write(out, e.arguments);
}
void write_payload(std::string& out, const Wire::ToolCallDelta& e) {
  member(out, "index");
  core::json::write_unsigned(out, e.index);
  member(out, "name");
  core::json::write_string(out, e.name);
  member(out, "id");
  core::json::write_string(out, e.id);
  member(out, "arguments_delta");
  // A string, unlike the complete arguments of ToolCallStart: a fragment need not be valid JSON on
  // its own.
  core::json::write_string(out, e.arguments_delta);
}
void write_payload(std::string& out, const Wire::ToolCallDone& e) {
  member(out, "name");
  core::json::write_string(out, e.name);
  member(out, "id");
  core::json::write_string(out, e.id);
  member(out, "result");
  core::json::write(out, e.result);
  member(out, "is_error");
  out += e.is_error ? "true" : "false";
}
void write_payload(std::string& out, const Wire::IterationStart& e) {
  member(out, "iteration");
  core::json::write_unsigned(out, e.iteration);
}
void write_payload(std::string& out, const Wire::BudgetExhausted& e) {
  member(out, "budget_usd");
  core::json::write_float(out, e.budget_usd);
  member(out, "consumed_usd");
  core::json::write_float(out, e.consumed_usd);
}
void write_payload(std::string& out, const Wire::Error& e) {
  member(out, "message");
  core::json::write_string(out, e.message);
  member(out, "code");
  if (e.code) {
    core::json::write_string(out, *e.code);
  } else {
    out += "null";
  }
}

template <class Payload>
Result<Wire, core::json::Error> read_as(std::string_view text) {
  // The payload type selects both the table to read by and the variant alternative the value lands
  // in, so the kind survives the round trip.
  auto payload = core::json::read<Payload>(text);
  if (!payload) return unexpected(std::move(payload.error()));
  return Wire{std::move(*payload)};
}

}  // namespace

agent::TaodResultWire to_wire(const TaodResult& result) {
  // Truncates, so 1,999 microseconds give 1. A negative elapsed time becomes 0 below; cast
  // directly it would wrap to a huge unsigned number.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(result.elapsed).count();
  // Filled by position: the order must match the members of TaodResultWire, and swapping two
  // counts would still compile.
  return {result.final_response, result.iterations, result.tool_calls,
          ms < 0 ? 0 : static_cast<std::uint64_t>(ms), result.prompt_tokens, result.completion_tokens,
          result.total_tokens, std::string(llm::to_string(result.finish_reason))};
}

// The views point at string literals, so they stay valid after the error is gone. The codes do not
// always follow the kind's name: CircuitBreakerOpen gives "circuit_breaker_tripped".
std::optional<std::string_view> error_code(const llm::AgentError& error) {
  using K = llm::AgentError::Kind;
  switch (error.kind()) {
    case K::LlmApi: return "llm_api_error";
    case K::ProviderDetection: return "unknown_provider";
    case K::ApiKeyNotSet: return "missing_api_key";
    case K::Configuration: return "config";
    case K::ToolNotFound: return "tool_not_found";
    case K::ToolExecution: return "tool_error";
    case K::MaxIterations: return "max_iterations";
    case K::Serialization: return "serialization";
    case K::Memory: return "memory_error";
    case K::SignatureMismatch: return "signature_mismatch";
    case K::Stream: return "stream_error";
    case K::Network: return "network_error";
    case K::LlmTimeout: return std::nullopt;
    case K::RateLimited: return "rate_limited";
    // Only this kind gives "timeout". LlmTimeout has no code, so a reader can tell it only by the
    // message.
    case K::TaodTimeout: return "timeout";
    case K::CircuitBreakerOpen: return "circuit_breaker_tripped";
    case K::HookBlocked: return std::nullopt;
    case K::Other: return std::nullopt;
  }
  // Reached only by a value outside the listed kinds.
  return std::nullopt;
}

CallerEventWire CallerEventWire::from_event(const CallerEvent& event) {
  return std::visit(
      [](const auto& e) -> Wire {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, CallerEvent::TextDelta>) {
          return {Wire::TextDelta{e.text}};
        } else if constexpr (std::is_same_v<E, CallerEvent::ToolCallStart>) {
          return {Wire::ToolCallStart{e.name, e.id, e.arguments}};
        } else if constexpr (std::is_same_v<E, CallerEvent::ToolCallDelta>) {
          // Positional again: index leads in the wire struct, while the event struct has it last.
          return {Wire::ToolCallDelta{e.index, e.name, e.id, e.arguments_delta}};
        } else if constexpr (std::is_same_v<E, CallerEvent::ToolCallDone>) {
          return {Wire::ToolCallDone{e.name, e.id, output_json(e.result), e.is_error}};
        } else if constexpr (std::is_same_v<E, CallerEvent::IterationStart>) {
          return {Wire::IterationStart{e.iteration}};
        } else if constexpr (std::is_same_v<E, CallerEvent::Done>) {
          // The nested result has its own conversion, which also turns the finish reason into
          // text.
          return {to_wire(e.result)};
        } else if constexpr (std::is_same_v<E, CallerEvent::BudgetExhausted>) {
          return {Wire::BudgetExhausted{e.budget_usd, e.consumed_usd}};
        } else {
          // Only Error is left for this branch. The code is copied into a string so that the wire
          // event owns its data.
          const auto code = error_code(e.error);
          return {Wire::Error{e.error.to_string(), code ? std::optional<std::string>(*code) : std::nullopt}};
        }
      },
      event.kind);
}

bool CallerEventWire::is_terminal() const {
  // event_kind casts the variant's index, so this test holds only while the alternatives and
  // agent::CallerEventKind keep the same order.
  const auto k = event_kind();
  return k == agent::CallerEventKind::Done || k == agent::CallerEventKind::BudgetExhausted ||
         k == agent::CallerEventKind::Error;
}

void write(std::string& out, const CallerEventWire& event) {
  // Done leaves early: write_done_event supplies its text, and the tag and closing brace below are
  // for the other kinds.
  if (const auto* done = std::get_if<Wire::Done>(&event.kind)) {
    out += agent::write_done_event(*done);
    return;
  }
  out += "{\"type\":";
  core::json::write_string(out, agent::to_string(event.event_kind()));
  std::visit(
      [&out](const auto& e) {
        // The visitor is instantiated for Done too, although Done has returned above. Without this
        // test the call would not compile, as Done has no write_payload overload.
        if constexpr (!std::is_same_v<std::decay_t<decltype(e)>, Wire::Done>) write_payload(out, e);
      },
      event.kind);
  out += '}';
}

std::string to_json_text(const CallerEventWire& event) {
  std::string out;
  write(out, event);
  return out;
}

namespace {

// One kind's fields, from the object form or from the array form without its tag.
Result<CallerEventWire, core::json::Error> read_event_of_kind(agent::CallerEventKind kind, std::string_view text) {
  using K = agent::CallerEventKind;
  switch (kind) {
    case K::TextDelta: return read_as<Wire::TextDelta>(text);
    case K::ToolCallStart: return read_as<Wire::ToolCallStart>(text);
    case K::ToolCallDelta: return read_as<Wire::ToolCallDelta>(text);
    case K::ToolCallDone: return read_as<Wire::ToolCallDone>(text);
    case K::IterationStart: return read_as<Wire::IterationStart>(text);
    case K::Done: {
      // Done fields are read by the agent function, the counterpart of write_done_event, and not
      // through a table in this file.
      auto done = agent::read_taod_result(text);
      if (!done) return unexpected(std::move(done.error()));
      return Wire{std::move(*done)};
    }
    case K::BudgetExhausted: return read_as<Wire::BudgetExhausted>(text);
    case K::Error: return read_as<Wire::Error>(text);
  }
  return read_as<Wire::Error>(text);
}

// The four characters JSON allows as white space; std::isspace would also accept form feed and
// vertical tab.
bool event_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_event_blanks(std::string_view text, std::size_t i) {
  while (i < text.size() && event_blank(text[i])) ++i;
  // Gives text.size() when only blanks remain, so callers must test the index before using it.
  return i;
}

// The array form with a known tag first: the kind, and the caller's text with the tag and
// its comma blanked out, so the rest reads as the kind's own array form and every error
// still names a line and column of the caller's text. None for any other text; the tag
// reader then reports what is wrong with it.
struct TaggedArray {
  agent::CallerEventKind kind;
  std::string fields;
};

std::optional<TaggedArray> tagged_array(std::string_view text) {
  const std::size_t open = skip_event_blanks(text, 0);
  if (open >= text.size() || text[open] != '[') return std::nullopt;
  const std::size_t quote = skip_event_blanks(text, open + 1);
  if (quote >= text.size() || text[quote] != '"') return std::nullopt;
  // A backslash skips two characters, so an escaped quote does not end the tag. A backslash at the
  // very end can carry the index past the size, hence the >= test below.
  std::size_t end = quote + 1;
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  if (end >= text.size()) return std::nullopt;
  // The tag is parsed with both its quotes, so one spelled with escapes is decoded before it is
  // compared with the known kinds.
  auto tag = core::json::parse(text.substr(quote, end - quote + 1));
  if (!tag || !tag->is_string()) return std::nullopt;
  auto kind = agent::caller_event_kind(tag->as_string());
  if (!kind) return std::nullopt;
  std::size_t after = skip_event_blanks(text, end + 1);
  if (after >= text.size() || (text[after] != ',' && text[after] != ']')) return std::nullopt;
  // For ["error"] the bracket is at 8, so after becomes 7 and positions 1 to 7 are blanked,
  // leaving an empty array.
  if (text[after] == ']') --after;  // keep the closing bracket: an array of no fields
  std::string fields(text);
  // For ["error","boom",null] the comma is at 8, so positions 1 to 8 become blanks and "boom" is
  // now the first element, still at its old column. Line breaks are kept so that line numbers hold
  // too.
  for (std::size_t i = open + 1; i <= after; ++i) {
    if (fields[i] != '\n' && fields[i] != '\r') fields[i] = ' ';
  }
  return TaggedArray{*kind, std::move(fields)};
}

}  // namespace

Result<CallerEventWire, core::json::Error> read_caller_event(std::string_view text) {
  // The array form is tried first. An array with an unknown or malformed tag falls through to the
  // tag reader below.
  if (auto array = tagged_array(text)) return read_event_of_kind(array->kind, array->fields);
  auto kind = agent::read_caller_event_kind(text);
  if (!kind) return unexpected(std::move(kind.error()));
  // The object text is read a second time, now for its fields, so "type" need not be the first
  // member.
  return read_event_of_kind(*kind, text);
}

}  // namespace verided::pellix::executor
