/*
 * Filters a batch of tool calls through the interceptor, runs the approved ones in a single
 * executor call and puts the results back in call order. Refusals fill their slots during the
 * checks, and the approved calls' results fill theirs afterwards by remembered index. Slots still
 * empty at the end get an error result.
 */
#include "pellix/executor/governed_tool_run.hpp"

#include <optional>
#include <string>
#include <utility>

namespace verided::pellix::executor {

namespace {

llm::ToolResult governed_error_result(const llm::ToolCallRequest& request, std::string text) {
  return llm::ToolResult{request.id, request.tool_name, core::Value(std::move(text)), true};
}

async::Task<std::vector<llm::ToolResult>> governed_execute(std::shared_ptr<const agent::ToolExecutor> executor,
                                                           std::vector<llm::ToolCallRequest> requests,
                                                           ToolRunMode mode) {
  // The mode decides only which executor method gets the whole batch; how the calls are scheduled
  // is the executor's part.
  if (mode == ToolRunMode::Parallel) {
    auto running = executor->execute_parallel(std::move(requests));
    co_return co_await std::move(running);
  }
  auto running = executor->execute(std::move(requests));
  co_return co_await std::move(running);
}

// A slot the executor left empty would mean a result went missing; it is answered, never
// dropped, so the caller still gets one result per call.
std::vector<llm::ToolResult> governed_fill_slots(std::vector<std::optional<llm::ToolResult>> slots,
                                                 const std::vector<llm::ToolCallRequest>& requests) {
  // Needs `slots` and `requests` to be of equal length, as the index of an empty slot picks the
  // request whose id and name go into its answer.
  std::vector<llm::ToolResult> results;
  results.reserve(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i]) {
      results.push_back(std::move(*slots[i]));
    } else {
      results.push_back(governed_error_result(requests[i], std::string(kUnfilledToolSlot)));
    }
  }
  return results;
}

}  // namespace

async::Task<std::vector<llm::ToolResult>> run_governed_tool_calls(std::shared_ptr<const agent::ToolExecutor> executor,
                                                                  InterceptorHandle interceptor,
                                                                  std::vector<llm::ToolCallRequest> requests,
                                                                  ToolRunMode mode) {
  if (!interceptor) {
    auto running = governed_execute(std::move(executor), std::move(requests), mode);
    co_return co_await std::move(running);
  }
  std::vector<std::optional<llm::ToolResult>> slots(requests.size());
  std::vector<std::size_t> approved_at;
  std::vector<llm::ToolCallRequest> approved;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // Each check is awaited before the next begins, which keeps the interceptor's decisions in
    // input order.
    auto checking = outbound_effect::check_async(interceptor, OutboundEffect::tool(requests[i]));
    CheckOutcome outcome = co_await std::move(checking);
    if (outcome.allowed()) {
      approved_at.push_back(i);
      // Copied, not moved: the original request is still needed if its slot has to be filled at
      // the end.
      approved.push_back(requests[i]);
      continue;
    }
    std::string text = outcome.error ? outcome.error->to_string() : std::string("effect refused");
    slots[i] = governed_error_result(requests[i], std::move(text));
  }
  // When every call was refused, or the batch was empty, the executor is not called at all.
  if (!approved.empty()) {
    auto running = governed_execute(std::move(executor), std::move(approved), mode);
    std::vector<llm::ToolResult> ran = co_await std::move(running);
    // For calls A, B, C with B refused, approved_at is {0, 2}, so ran[1] lands in slots[2].
    // Results beyond the approved calls are ignored, and missing ones leave their slots empty for
    // governed_fill_slots().
    for (std::size_t k = 0; k < ran.size() && k < approved_at.size(); ++k) slots[approved_at[k]] = std::move(ran[k]);
  }
  co_return governed_fill_slots(std::move(slots), requests);
}

}  // namespace verided::pellix::executor
