// How the executor runs the model's tool calls: one by one, or each as a task of its own
// on the caller's executor with the results gathered in request order.
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json/writer.hpp"
#include "observability/diag.hpp"
#include "pellix/agent/tools.hpp"

namespace verided::pellix::agent {

namespace {

namespace asio = boost::asio;
using observability::Level;

constexpr std::string_view kTarget = "verided_pellix::agent::tools_integration";

std::vector<observability::Field> call_fields(const llm::ToolCallRequest& request) {
  return {{"tool", request.tool_name}, {"call_id", request.id}};
}

llm::ToolResult error_result(const llm::ToolCallRequest& request, std::string text) {
  return llm::ToolResult{request.id, request.tool_name, core::Value::from_string(std::move(text)),
                         true};
}

// The whole of one call against a registry the caller keeps alive.
async::Task<llm::ToolResult> run_call(std::shared_ptr<const ToolRegistry> registry,
                                      llm::ToolCallRequest request) {
  const ToolDef* tool = registry->find(request.tool_name);
  if (tool == nullptr) {
    observability::emit(Level::Warn, kTarget, "ToolExecutor: tool not found", call_fields(request));
    co_return error_result(request, "tool not found: " + request.tool_name);
  }
  auto invoking = tool->invoke(request.arguments);
  ToolOutcome outcome = co_await std::move(invoking);
  // A NaN or an infinity would reach the model as null, a result the tool never gave: the
  // call fails naming the field instead.
  if (outcome) {
    if (auto path = core::json::non_finite_path(*outcome))
      outcome = std::unexpected(llm::AgentError::tool_execution(core::json::non_finite_refusal(*path)));
  }
  if (outcome) {
    observability::emit(Level::Debug, kTarget, "ToolExecutor: tool execution succeeded",
                        call_fields(request));
    co_return llm::ToolResult{request.id, request.tool_name, std::move(*outcome), false};
  }
  std::string text = outcome.error().to_string();
  if (observability::enabled(Level::Warn)) {
    auto fields = call_fields(request);
    fields.push_back({"error", text});
    observability::emit(Level::Warn, kTarget, "ToolExecutor: tool execution failed",
                        std::move(fields));
  }
  co_return error_result(request, std::move(text));
}

async::Task<llm::ToolResult> run_parallel_call(std::shared_ptr<const ToolRegistry> registry,
                                               llm::ToolCallRequest request) {
  observability::emit(Level::Debug, kTarget, "ToolExecutor: executing tool call (parallel)",
                      call_fields(request));
  auto running = run_call(std::move(registry), std::move(request));
  co_return co_await std::move(running);
}

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The outcome of one spawned call, filled by its completion and awaited by the gatherer.
struct CallSlot {
  std::mutex mu;
  bool done = false;
  std::optional<llm::ToolResult> result;
  std::string failure;  // the task's failure, when it ended by an exception
  std::move_only_function<void()> resume;

  void complete(std::exception_ptr e, llm::ToolResult r) {
    std::move_only_function<void()> wake;
    {
      std::lock_guard lock(mu);
      if (e) {
        failure = failure_text(e);
      } else {
        result = std::move(r);
      }
      done = true;
      wake = std::move(resume);
    }
    if (wake) wake();
  }
};

// One spawned call: its result, or the exception that ended it, goes into the slot.
async::Task<void> run_into_slot(std::shared_ptr<CallSlot> slot,
                                std::shared_ptr<const ToolRegistry> registry,
                                llm::ToolCallRequest request) {
  std::exception_ptr failure;
  llm::ToolResult result;
  try {
    auto running = run_parallel_call(std::move(registry), std::move(request));
    result = co_await std::move(running);
  } catch (...) {
    failure = std::current_exception();
  }
  slot->complete(std::move(failure), std::move(result));
}

// Completes once the slot is filled; resumes on the awaiting task's own executor.
async::Task<void> wait_for(std::shared_ptr<CallSlot> slot) {
  // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries
  // twice.
  auto initiate = [slot](auto handler) {
    auto ex = asio::get_associated_executor(handler);
    std::unique_lock lock(slot->mu);
    if (slot->done) {
      lock.unlock();
      asio::post(ex, std::move(handler));
      return;
    }
    slot->resume = [ex, h = std::move(handler)]() mutable { asio::post(ex, std::move(h)); };
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate),
                                                                        asio::use_awaitable);
}

}  // namespace

async::Task<llm::ToolResult> ToolExecutor::execute_one(llm::ToolCallRequest request) const {
  auto running = run_call(registry_, std::move(request));
  co_return co_await std::move(running);
}

async::Task<std::vector<llm::ToolResult>> ToolExecutor::execute(
    std::vector<llm::ToolCallRequest> requests) const {
  std::vector<llm::ToolResult> results;
  results.reserve(requests.size());
  for (auto& request : requests) {
    observability::emit(Level::Debug, kTarget, "ToolExecutor: executing tool call",
                        call_fields(request));
    auto running = run_call(registry_, std::move(request));
    results.push_back(co_await std::move(running));
  }
  co_return results;
}

async::Task<std::vector<llm::ToolResult>> ToolExecutor::execute_parallel(
    std::vector<llm::ToolCallRequest> requests) const {
  auto ex = co_await asio::this_coro::executor;
  std::vector<std::shared_ptr<CallSlot>> slots;
  slots.reserve(requests.size());
  // Every call is started before any is awaited.
  for (const auto& request : requests) {
    auto slot = std::make_shared<CallSlot>();
    slots.push_back(slot);
    asio::co_spawn(ex, run_into_slot(slot, registry_, request), asio::detached);
  }
  std::vector<llm::ToolResult> results;
  results.reserve(slots.size());
  for (const auto& slot : slots) {
    auto waiting = wait_for(slot);
    co_await std::move(waiting);
    if (slot->result) {
      results.push_back(std::move(*slot->result));
      continue;
    }
    observability::emit(Level::Warn, kTarget, "ToolExecutor: task panicked",
                        {{"error", slot->failure}});
    results.push_back(
        llm::ToolResult{"", "", core::Value::from_string("task panicked: " + slot->failure), true});
  }
  co_return results;
}

}  // namespace verided::pellix::agent
