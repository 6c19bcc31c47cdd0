// The tool calls of one batch run under an outbound-effect interceptor: every call is put
// to the interceptor first, one after another in input order and before any tool runs; the
// approved calls then run, one after another or all at once, and each result goes back to
// the place of its call. A refused call is answered by an error result holding the
// refusal's text and its tool never runs. Exactly one result per call comes back, in call
// order; nothing here fails.
//
// Thread safety: the executor and the interceptor are shared read-only; the task owns its
// requests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "async/task.hpp"
#include "pellix/agent/tools.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/llm/conversation.hpp"

namespace verided::pellix::executor {

enum class ToolRunMode : std::uint8_t { Sequential, Parallel };

inline constexpr std::string_view kUnfilledToolSlot = "internal error: tool result slot unfilled";

// Without an interceptor the calls go to the executor unchanged.
// REQUIRES (Parallel): awaited inside a running runtime.
async::Task<std::vector<llm::ToolResult>> run_governed_tool_calls(
    std::shared_ptr<const agent::ToolExecutor> executor, InterceptorHandle interceptor,
    std::vector<llm::ToolCallRequest> requests, ToolRunMode mode);

}  // namespace verided::pellix::executor
