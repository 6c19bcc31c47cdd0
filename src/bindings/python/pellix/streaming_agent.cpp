// StreamingAgent as a Python class.
#include "bindings/python/pellix/streaming_agent.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/pellix/agent.hpp"
#include "bindings/python/pellix/py_stream_handler.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace agents = ::verided::pellix::agents;
namespace streaming = ::verided::pellix::agents::streaming;

namespace streaming_agent_ops {
namespace {

constexpr const char kStreamingAgentDoc[] =
    "A streaming wrapper around an Agent.\n"
    "\n"
    "Wraps an Agent and hands its reply to a handler once the run has ended: ``on_start``,\n"
    "then ``on_token`` once with the whole reply, then ``on_end``. Nothing arrives token by\n"
    "token while the model writes; to follow a run as it happens, iterate\n"
    "``TaodRunner.run_stream``. A refused, filtered or failed reply raises instead.\n"
    "\n"
    "Example::\n"
    "\n"
    "    config = AgentConfig(model=\"mock\")\n"
    "    client = LlmClient.mock(responses=[\"Hello, world!\"])\n"
    "    agent = Agent(config, llm_client=client)\n"
    "    collector = TokenCollector()\n"
    "    streaming = StreamingAgent(agent, handler=collector)\n"
    "    result = streaming.run(\"Say hello\")\n"
    "    print(collector.full_text)\n"
    "\n"
    "Governance:\n"
    "    The streaming agent inherits the wrapped Agent's governance. If the Agent was\n"
    "    built with a ``(governance, role_address)`` pair, its fail-closed interceptor is\n"
    "    carried onto the wrapped agent and every egress runs through that gate: a denied\n"
    "    egress fails closed and the LLM is never reached. A streaming agent over an\n"
    "    ungoverned Agent behaves exactly as the ungoverned path. There is no separate\n"
    "    governance argument on ``StreamingAgent``; the governed path that cannot be\n"
    "    switched off is ``GovernedAgentRuntime``.";

constexpr const char kRunDoc[] =
    "Run the streaming agent with a prompt.\n"
    "\n"
    "Args:\n"
    "    input: The user prompt to send to the agent.\n"
    "\n"
    "Returns:\n"
    "    A dict with the keys:\n"
    "\n"
    "    - ``response`` (str): the agent's final response text\n"
    "    - ``iterations`` (int): number of TAOD loop iterations\n"
    "    - ``tool_calls_made`` (int): total tool calls across all iterations\n"
    "    - ``total_tokens`` (int): prompt plus completion\n"
    "    - ``prompt_tokens`` (int)\n"
    "    - ``completion_tokens`` (int)\n"
    "    - ``duration_ms`` (int): wall-clock time in milliseconds\n"
    "    - ``session_id`` (str): unique session identifier for this run";

// Builds the wrapper in steps that can each fail, returning the error before any Python object
// holds a half-made value. The wrapped agent is cloned rather than referenced, so this object owns
// its own copy and the caller's Agent is only read. Moving the clone step away would tie the two
// objects' lifetimes together.
std::expected<PyStreamingAgent, ErrorValue> make_streaming_agent(const PyAgent& agent, std::optional<PyRef> handler) {
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // Wrapped at once, so that the early return for a failed clone below already drops the runtime
  // through its guard and not as a bare runtime.
  GuardedRuntime guarded = GuardedRuntime::wrap(std::move(*runtime));
  std::shared_ptr<streaming::StreamHandler> native;
  // An omitted handler and an explicit Python None both leave `native` null, so
  // StreamingAgent(agent) and StreamingAgent(agent, None) build the same thing.
  if (handler && handler->get() != Py_None) native = resolve_stream_handler(handler->get());
  auto copy = clone_inner(agent);
  if (!copy) return std::unexpected(runtime_error("failed to clone agent: " + copy.error().to_string()));
  // The agent is held as shared const: overlapping runs use one instance, and none of them can
  // change it through this pointer. AfterRun is the delivery mode that the class text promises,
  // with the handler called once the run has ended, so changing it here would also make that text
  // untrue.
  auto inner = std::make_shared<const streaming::StreamingAgent>(std::move(*copy), std::move(native),
                                                                 streaming::StreamingAgent::Delivery::AfterRun);
  return PyStreamingAgent{std::move(guarded), std::move(inner)};
}

// Both parameters are taken by value on purpose: a coroutine keeps its parameters in its frame, so
// the agent stays alive and the prompt stays valid until the task ends. Reference parameters would
// only be as good as the caller's objects.
async::Task<Result<agents::AgentResult, agents::AgentError>> streaming_run(
    std::shared_ptr<const streaming::StreamingAgent> agent, std::string input) {
  auto running = agent->run(std::move(input));
  co_return co_await std::move(running);
}

// Blocks the calling Python thread until the run ends, then turns the outcome into a dict. An
// agent error becomes a RuntimeError with a fixed prefix, so no partly filled dict is returned for
// a failed run.
std::expected<PyRef, ErrorValue> streaming_agent_run(const PyStreamingAgent& self, std::string input) {
  // Access to the runtime can be refused, and this is checked before the prompt is moved into a
  // task, so a refusal starts no run.
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto result = block_on(**runtime, streaming_run(self.inner, std::move(input)));
  if (!result) return std::unexpected(runtime_error("streaming agent run failed: " + result.error().to_string()));
  PyRef dict = agent_result_to_py(*result);
  // A null reference means that building the dict failed with a Python exception already set;
  // pending_error passes that exception on instead of replacing it with a new one.
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

std::string streaming_agent_model(const PyStreamingAgent& self) { return self.inner->model(); }

std::string streaming_agent_repr(const PyStreamingAgent& self) {
  return fmt::format("StreamingAgent(model={})", core::text_forms::string_debug(self.inner->model()));
}

}  // namespace
}  // namespace streaming_agent_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyStreamingAgent> PyClass<pellix::PyStreamingAgent>::define() {
  using namespace pellix;
  using namespace pellix::streaming_agent_ops;  // NOLINT: scoped to this definition
  // The names are matched by position to the parameters of make_streaming_agent, so the two lists
  // must change together. `run` lists only "input" because self is supplied by the binding.
  return ClassDef<PyStreamingAgent>("StreamingAgent", kStreamingAgentDoc)
      .constructor<&make_streaming_agent>({"agent", arg("handler", none)})
      .method<&streaming_agent_run>("run", kRunDoc, {"input"})
      .getter<&streaming_agent_model>("model", "The model name from the wrapped agent.")
      .repr<&streaming_agent_repr>();
}

}  // namespace verided::py
