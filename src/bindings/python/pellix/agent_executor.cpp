/*
 * Exposes retry settings, and an executor that runs one worker agent under them, to Python.
 * make_retry_policy checks and converts the settings; make_executor folds a copy of them, two time
 * limits and an optional interceptor into one native configuration that is read-only from then on.
 * execute_single settles its input text, blocks on a task that runs the native executor on the
 * object's own runtime, and turns the outcome into a dict. Durations arrive as milliseconds and
 * pass through millis, which caps oversized values.
 */
#include "bindings/python/pellix/agent_executor.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/pellix/multi_agent_shared.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "bindings/python/pellix/worker_agent.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace agents = ::verided::pellix::agents;
namespace orch = ::verided::pellix::agents::orchestration;

namespace executor_ops {
namespace {

constexpr const char kRetryPolicyDoc[] =
    "Retry policy configuration for the agent executor.\n"
    "\n"
    "``backoff`` is \"fixed\" (every retry waits ``base_delay_ms``) or \"exponential\" (retry n\n"
    "waits ``base_delay_ms * 2**(n-1)``, at most ``max_delay_ms``). Every failure is retried.";

constexpr const char kExecutorDoc[] =
    "Unified execution engine with retry, timeout, and observability.\n"
    "\n"
    "``execute_single`` runs a WorkerAgent with up to ``max_retries`` retries of the policy\n"
    "(none by default). ``global_timeout_ms`` is checked before each attempt; a Python\n"
    "callback always runs to its end, so ``agent_timeout_ms`` cannot cut one short.";

// Converts milliseconds to nanoseconds, capping instead of overflowing: 5000 becomes 5,000,000,000
// ns, while the largest 64-bit input becomes nanoseconds::max().
std::chrono::nanoseconds millis(std::uint64_t ms) {
  // Past what the clock counts the wait is as long as it can be.
  constexpr std::uint64_t kMaxMillis = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000);
  // The comparison has to come before the conversion, because multiplying by 1,000,000 could
  // overflow the signed count. With a 64-bit count kMaxMillis is 9,223,372,036,854, and that value
  // itself already maps to the maximum.
  return ms >= kMaxMillis ? std::chrono::nanoseconds::max() : std::chrono::nanoseconds(std::chrono::milliseconds(ms));
}

// max_delay doubles as the mark of the strategy: set means exponential, unset means fixed. "fixed"
// therefore leaves max_delay_ms unused, and an unknown word is refused instead of falling back.
// The match is exact, so "Fixed" is an error. With the constructor's defaults the three waits are
// 100, 200 and 400 ms, all below the 5000 ms cap.
std::expected<PyRetryPolicy, ErrorValue> make_retry_policy(CountArg<std::uint32_t> max_retries, std::string backoff,
                                                           CountArg<std::uint64_t> base_delay_ms, CountArg<std::uint64_t> max_delay_ms) {
  orch::RetryPolicy policy;
  policy.max_retries = max_retries;
  policy.base_delay = millis(base_delay_ms);
  if (backoff == "exponential")
    policy.max_delay = millis(max_delay_ms);
  else if (backoff != "fixed")
    return std::unexpected(value_error(fmt::format("unknown backoff strategy: {}; use \"fixed\" or \"exponential\"",
                                                   core::text_forms::string_debug(backoff))));
  return PyRetryPolicy{std::move(policy)};
}

std::uint32_t policy_max_retries(const PyRetryPolicy& self) { return self.policy.max_retries; }

std::string retry_policy_repr(const PyRetryPolicy& self) {
  return fmt::format("RetryPolicy(max_retries={}, backoff={})", self.policy.max_retries,
                     self.policy.max_delay ? "exponential" : "fixed");
}

// Fuller form than retry_policy_repr, used by executor_repr. Doubled braces are fmt's escape for
// literal ones, and an empty retry_on_errors list prints as [].
std::string policy_debug(const orch::RetryPolicy& policy) {
  using core::text_forms::duration_debug;
  const std::string backoff =
      policy.max_delay
          ? fmt::format("Exponential {{ base: {}, max: {} }}", duration_debug(policy.base_delay),
                        duration_debug(*policy.max_delay))
          : fmt::format("Fixed({})", duration_debug(policy.base_delay));
  std::vector<std::string> retryable;
  for (const auto& text : policy.retry_on_errors) retryable.push_back(core::text_forms::string_debug(text));
  return fmt::format("RetryPolicy {{ max_retries: {}, backoff: {}, retryable_errors: [{}] }}", policy.max_retries,
                     backoff, fmt::join(retryable, ", "));
}

std::string optional_duration(const std::optional<std::chrono::nanoseconds>& d) {
  return d ? "Some(" + core::text_forms::duration_debug(*d) + ")" : "None";
}

// Settings left out keep the defaults of a fresh native AgentExecutor. A timeout of 0 counts as
// given, so it is stored as a zero duration and not treated as absent.
std::expected<PyAgentExecutor, ErrorValue> make_executor(std::optional<PyRetryPolicy> retry_policy,
                                                         std::optional<CountArg<std::uint64_t>> agent_timeout_ms,
                                                         std::optional<CountArg<std::uint64_t>> global_timeout_ms,
                                                         std::optional<GovernanceArg> governance,
                                                         std::optional<std::string> role_address) {
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // Non-const just while it is filled in; the returned object holds it as a pointer to const.
  auto config = std::make_shared<orch::AgentExecutor>();
  if (retry_policy) config->retry_policy = std::move(retry_policy->policy);
  if (agent_timeout_ms) config->agent_timeout = millis(*agent_timeout_ms);
  if (global_timeout_ms) config->global_timeout = millis(*global_timeout_ms);
  // Called even when both arguments are missing: a null engine and no address yield an empty
  // interceptor, which is stored like a real one.
  auto interceptor = parse_governance_args(governance ? governance->engine : nullptr, role_address);
  if (!interceptor) return std::unexpected(std::move(interceptor.error()));
  config->interceptor = std::move(*interceptor);
  return PyAgentExecutor{std::move(config), GuardedRuntime::wrap(std::move(*runtime))};
}

// The parameters are taken by value so that they live in the coroutine's frame until the run ends.
// The native call is made inside the body, on the executor held there, so the configuration
// outlives the inner task that may refer to it.
async::Task<Result<agents::AgentResult, agents::AgentError>> execute_held(
    std::shared_ptr<const orch::AgentExecutor> executor, orch::AgentHandle agent, std::string input) {
  auto run = executor->execute_single(std::move(agent), std::move(input));
  co_return co_await std::move(run);
}

// Checks the runtime before the input, so a runtime error is reported ahead of a bad input. The
// worker's handle is copied and not moved, which leaves the worker object usable for further runs.
std::expected<PyRef, ErrorValue> execute_single(const PyAgentExecutor& self, const PyWorkerAgent& worker,
                                                std::optional<std::string> input,
                                                std::optional<std::string> input_text) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto text = resolve_input("AgentExecutor.execute_single", std::move(input), std::move(input_text));
  if (!text) return std::unexpected(std::move(text.error()));
  auto done = block_on(**runtime, execute_held(self.executor, worker.worker, std::move(*text)));
  if (!done) return std::unexpected(runtime_error("execution failed: " + done.error().to_string()));
  PyRef dict = run_result_to_dict(*done);
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

std::string executor_repr(const PyAgentExecutor& self) {
  return fmt::format("AgentExecutor(retry={}, agent_timeout={}, global_timeout={})",
                     policy_debug(self.executor->retry_policy), optional_duration(self.executor->agent_timeout),
                     optional_duration(self.executor->global_timeout));
}

}  // namespace
}  // namespace executor_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyRetryPolicy> PyClass<pellix::PyRetryPolicy>::define() {
  using namespace pellix::executor_ops;
  return ClassDef<pellix::PyRetryPolicy>("RetryPolicy", kRetryPolicyDoc)
      .constructor<&make_retry_policy>({arg("max_retries", 3), arg("backoff", "exponential"),
                                        arg("base_delay_ms", 100), arg("max_delay_ms", 5000)})
      .getter<&policy_max_retries>("max_retries", "Maximum retry attempts.")
      .repr<&retry_policy_repr>();
}

// Omitting retry_policy differs from passing RetryPolicy(): the first keeps the native default of
// no retries, the second asks for three. input and input_text both default to none, so the choice
// between them, including neither given, is left to resolve_input.
ClassDef<pellix::PyAgentExecutor> PyClass<pellix::PyAgentExecutor>::define() {
  using namespace pellix::executor_ops;
  return ClassDef<pellix::PyAgentExecutor>("AgentExecutor", kExecutorDoc)
      .constructor<&make_executor>({arg("retry_policy", none), arg("agent_timeout_ms", none),
                                    arg("global_timeout_ms", none), arg("governance", none),
                                    arg("role_address", none)})
      .method<&execute_single>("execute_single", "Runs a worker with the executor's retries; returns the run-result dict.",
                               {"worker", arg("input", none), arg("input_text", none)})
      .repr<&executor_repr>();
}

}  // namespace verided::py
