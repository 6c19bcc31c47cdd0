// The wire records of one run of the think-act-observe-decide loop: its result summary
// (`TaodResultWire`, the run's duration in whole milliseconds) and the kinds of streamed
// caller events, whose `type` member names the kind. A "done" event carries the result's
// members directly beside its `type`. (Tool results and message roles, which travel inside
// conversation turns, have their JSON form with the conversation records in pellix/llm.)
//
// Plain values; the readers and writers are pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace verided::pellix::agent {

struct TaodResultWire {
  std::string final_response;
  std::uint32_t iterations = 0;
  std::vector<std::string> tool_calls;  // tool names in call order
  std::uint64_t elapsed_ms = 0;
  std::uint64_t prompt_tokens = 0;      // 0 when absent
  std::uint64_t completion_tokens = 0;  // 0 when absent
  std::uint64_t total_tokens = 0;       // when absent (or 0), the sum of the two
  // Why the run's last reply ended (a FinishReason label): "max_iterations" tells a reply
  // cut by the length limit from a finished one. "stop" when absent, as records written
  // before it was carried hold none.
  std::string finish_reason = "stop";

  friend bool operator==(const TaodResultWire&, const TaodResultWire&) = default;
};

// The event kinds in declaration order; the `type` value is the lower-case name.
enum class CallerEventKind : std::uint8_t {
  TextDelta,
  ToolCallStart,
  ToolCallDelta,
  ToolCallDone,
  IterationStart,
  Done,
  BudgetExhausted,
  Error,
};

// "text_delta", "tool_call_start", "tool_call_delta", "tool_call_done", "iteration_start",
// "done", "budget_exhausted" or "error".
std::string_view to_string(CallerEventKind kind);
// The kind a `type` value names; any other text is refused with "unknown variant `x`,
// expected one of ..." listing the eight values in order.
Result<CallerEventKind, std::string> caller_event_kind(std::string_view type);

// The object form (members in any order, unknown ones skipped, so an event's `type` is
// passed over) or the array form (values in declared order; the token counts may be left
// out, and so may the finish reason after them). A total left out, or 0, is the sum of the other two counts, as records written
// before the total was carried hold none.
Result<TaodResultWire, core::json::Error> read_taod_result(std::string_view text);
// The kind of an event object: its `type` member, read by itself; the rest of the object
// is the kind's payload and is left to the payload's reader.
Result<CallerEventKind, core::json::Error> read_caller_event_kind(std::string_view event);

// Compact JSON, members in declared order.
void write(std::string& out, const TaodResultWire& result);
// {"type":"done", followed by the result's members}.
std::string write_done_event(const TaodResultWire& result);

}  // namespace verided::pellix::agent

namespace verided::core::json {

template <>
struct RecordTraits<pellix::agent::TaodResultWire> {
  static constexpr auto spec() {
    using T = pellix::agent::TaodResultWire;
    return record<T>("TaodResultWire", required("final_response", &T::final_response),
                     required("iterations", &T::iterations), required("tool_calls", &T::tool_calls),
                     required("elapsed_ms", &T::elapsed_ms),
                     optional("prompt_tokens", &T::prompt_tokens),
                     optional("completion_tokens", &T::completion_tokens),
                     optional("total_tokens", &T::total_tokens),
                     optional("finish_reason", &T::finish_reason));
  }
};

}  // namespace verided::core::json
