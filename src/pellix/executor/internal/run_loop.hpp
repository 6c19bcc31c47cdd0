// The steps one run is made of, shared by the blocking and the streaming run. A run with
// an event sink is a streaming run: it sends its progress through the sink, writes no
// debug or info events, and goes on after a failed goal store.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/executor/caller_event.hpp"
#include "pellix/executor/memory_lifecycle.hpp"
#include "pellix/executor/taod_runner.hpp"

namespace verided::pellix::executor::internal {

inline constexpr std::string_view kTaodTarget = "pellix_executor_core::taod";

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Waits for room; false when the caller is gone.
  virtual async::Task<bool> send(CallerEvent event) = 0;
};

struct LoopEnd {
  Result<TaodResult, llm::AgentError> result;
  RunOutcome outcome;
};

// The time since `start`; zero if the clock reads earlier.
std::chrono::nanoseconds since(std::chrono::steady_clock::time_point start);

// The loop of one run, after the configuration check; `runner` and `sink` outlive it.
async::Task<LoopEnd> run_loop(const TaodRunner* runner, std::string goal, std::optional<std::string> recalled,
                              EventSink* sink);

// The act step; none when the caller is gone: the tool-call start could not be sent (the
// call was not acted on) or its end could not (the call ran; nothing follows it).
async::Task<std::optional<ActResult>> act_step(const TaodRunner* runner, llm::ToolCallRequest call,
                                               std::uint32_t iteration, std::chrono::steady_clock::time_point start,
                                               RunBudget budget, EventSink* sink);

}  // namespace verided::pellix::executor::internal
