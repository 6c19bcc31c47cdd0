// Caller events: how a streaming run reports its progress. `CallerEvent` is what the run's
// task sends through its channel; `CallerEventWire` is its owned, serialisable mirror, a
// JSON object tagged by its "type" member, for transport to other processes and to Python.
//
// Plain values; the conversions, writer and reader are pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/error.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "pellix/agent/run_records.hpp"
#include "pellix/executor/taod_result.hpp"
#include "pellix/llm/agent_error.hpp"

namespace verided::pellix::executor {

struct CallerEvent {
  struct TextDelta {
    std::string text;
  };
  struct ToolCallStart {
    std::string name;
    std::string id;
    core::json::Json arguments;
  };
  struct ToolCallDelta {
    std::string name;
    std::string id;
    std::string arguments_delta;
    std::uint32_t index = 0;
  };
  struct ToolCallDone {
    std::string name;
    std::string id;
    core::Value result;
    bool is_error = false;
  };
  struct IterationStart {
    std::uint32_t iteration = 0;  // counting from 1
  };
  struct Done {
    TaodResult result;
  };
  struct BudgetExhausted {
    double budget_usd = 0;
    double consumed_usd = 0;
  };
  struct Error {
    llm::AgentError error;
  };
  // In the kinds' order (agent::CallerEventKind).
  std::variant<TextDelta, ToolCallStart, ToolCallDelta, ToolCallDone, IterationStart, Done, BudgetExhausted, Error>
      kind;

  agent::CallerEventKind event_kind() const { return static_cast<agent::CallerEventKind>(kind.index()); }
};

struct CallerEventWire {
  struct TextDelta {
    std::string text;
    friend bool operator==(const TextDelta&, const TextDelta&) = default;
  };
  struct ToolCallStart {
    std::string name;
    std::string id;
    core::json::Json arguments;
    friend bool operator==(const ToolCallStart&, const ToolCallStart&) = default;
  };
  struct ToolCallDelta {
    std::uint32_t index = 0;
    std::string name;
    std::string id;
    std::string arguments_delta;
    friend bool operator==(const ToolCallDelta&, const ToolCallDelta&) = default;
  };
  struct ToolCallDone {
    std::string name;
    std::string id;
    core::json::Json result;
    bool is_error = false;
    friend bool operator==(const ToolCallDone&, const ToolCallDone&) = default;
  };
  struct IterationStart {
    std::uint32_t iteration = 0;
    friend bool operator==(const IterationStart&, const IterationStart&) = default;
  };
  using Done = agent::TaodResultWire;
  struct BudgetExhausted {
    double budget_usd = 0;
    double consumed_usd = 0;
    friend bool operator==(const BudgetExhausted&, const BudgetExhausted&) = default;
  };
  struct Error {
    std::string message;
    std::optional<std::string> code;
    friend bool operator==(const Error&, const Error&) = default;
  };
  std::variant<TextDelta, ToolCallStart, ToolCallDelta, ToolCallDone, IterationStart, Done, BudgetExhausted, Error>
      kind;

  // Copies the fields; a tool's output becomes its JSON value (bytes as padded Base64,
  // non-finite floats as null); an error becomes its display text and its code.
  static CallerEventWire from_event(const CallerEvent& event);

  agent::CallerEventKind event_kind() const { return static_cast<agent::CallerEventKind>(kind.index()); }
  // "done", "budget_exhausted" and "error" end a stream.
  bool is_terminal() const;
  friend bool operator==(const CallerEventWire&, const CallerEventWire&) = default;
};

// The transport form of a result: elapsed in whole milliseconds (truncated).
agent::TaodResultWire to_wire(const TaodResult& result);

// The fixed code of an error event for the error's kind; none for the LLM request
// time-out, a refused effect and the pass-through kind.
std::optional<std::string_view> error_code(const llm::AgentError& error);

// One compact JSON object, "type" first, then the variant's members in their order; "code"
// is always written (null when none).
void write(std::string& out, const CallerEventWire& event);
std::string to_json_text(const CallerEventWire& event);

// An object with a "type" member naming one of the eight kinds; other members in any
// order, unknown ones skipped. Every member is required except "code" (absent or null:
// none) and a "done" event's two token counts (absent: 0).
Result<CallerEventWire, core::json::Error> read_caller_event(std::string_view text);

}  // namespace verided::pellix::executor
