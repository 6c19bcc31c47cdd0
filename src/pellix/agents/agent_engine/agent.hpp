// The concrete agent of the agent engine and the surface the planning layer runs agents
// through.
//
// `BaseAgent` is that surface: a name, a description and a run from an input text to an
// `AgentResult`. `Agent` is its implementation backed by an LLM client: a configuration
// with its resolved model, a shared tool registry, a memory, an optional structured-output
// setting, and the optional outbound-effect interceptor, memory recall hook and tool
// source. Its run is stateless: it recalls memory, sends one chat request built from the
// configuration and the input through the outbound-effect gate (with the schema, when one
// is set, as the request's response format), and corrects a reply that does not satisfy
// the schema within the same conversation up to the retry limit. An agent with tools runs
// `run_tool_loop` instead, the think-act-observe-decide executor over its tools, so the
// calls the model asks for are run and counted.
//
// An agent is built and changed by one owner (the setters below), then only read: any
// number of runs of one agent may proceed at once. The client, registry, interceptor and
// hook are shared handles; the registry is replaced, never changed in place, so a holder
// of an earlier handle keeps the tool set it had.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "pellix/agent/tools.hpp"
#include "pellix/agents/agent_engine/agent_records.hpp"
#include "pellix/agents/agent_engine/memory_recall.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/executor/taod_result.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/memory/agent_memory.hpp"
#include "pellix/output/structured_output.hpp"

namespace verided::pellix::agents {

inline constexpr std::string_view kConcreteAgentDescription = "Concrete Pellix agent backed by an LLM client";

class BaseAgent {
 public:
  virtual ~BaseAgent() = default;
  virtual std::string_view name() const = 0;
  virtual std::string_view description() const = 0;
  // REQUIRES: the agent outlives the task.
  virtual async::Task<Result<AgentResult, AgentError>> run(std::string input) const = 0;
};

// Supplies the tool list of an agent's requests in place of its registry's listing.
class ToolDefinitionProvider {
 public:
  virtual ~ToolDefinitionProvider() = default;
  virtual std::vector<llm::ToolDef> tool_definitions() const = 0;
};

class Agent final : public BaseAgent {
 public:
  // The resolved model (AgentConfig::resolve_model), a session memory when the
  // configuration's memory switch is on (else one that keeps nothing), the client in a new
  // shared handle, a new empty registry; no structured output, interceptor, recall hook,
  // tool source or attachment. Fails only when no model can be resolved.
  static Result<Agent, AgentError> create(AgentConfig config, llm::LlmClient client);

  Agent(Agent&&) noexcept = default;
  Agent& operator=(Agent&&) noexcept = default;
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // ---- Changes by the agent's owner, before it is shared.
  // The agent's tools become a new shared handle to `registry`.
  Agent with_tools(agent::ToolRegistry registry) &&;
  // Copy on write: a new registry of every listed tool, then `tool` (replacing one of its
  // name); earlier handles keep the old set.
  void register_tool(agent::ToolDef tool);
  // Structured output against `schema`, three correction attempts, the default template;
  // replaces an earlier schema.
  Agent with_output_schema(core::json::Json schema) &&;
  // A structured-output setting with its own retry limit and template.
  Agent with_structured_output(output::StructuredOutput structured) &&;
  void set_client(std::shared_ptr<const llm::LlmClient> client) { client_ = std::move(client); }
  void set_interceptor(executor::InterceptorHandle interceptor) { interceptor_ = std::move(interceptor); }
  void set_recall_hook(std::shared_ptr<const MemoryRecallHook> hook) { recall_hook_ = std::move(hook); }
  void set_tool_source(std::shared_ptr<const ToolDefinitionProvider> source) { tool_source_ = std::move(source); }
  // An object the agent's host keeps with it; nothing here reads it, agent copies share it.
  void set_attachment(std::shared_ptr<void> attachment) { attachment_ = std::move(attachment); }

  // ---- What runs read.
  const AgentConfig& config() const { return config_; }
  const std::string& model() const { return model_; }
  const std::shared_ptr<const llm::LlmClient>& client() const { return client_; }
  const std::shared_ptr<const agent::ToolRegistry>& tools() const { return tools_; }
  const std::shared_ptr<memory::AgentMemory>& memory() const { return memory_; }
  const std::optional<output::StructuredOutput>& structured_output() const { return structured_; }
  const executor::InterceptorHandle& interceptor() const { return interceptor_; }
  const std::shared_ptr<const MemoryRecallHook>& recall_hook() const { return recall_hook_; }
  const std::shared_ptr<const ToolDefinitionProvider>& tool_source() const { return tool_source_; }
  const std::shared_ptr<void>& attachment() const { return attachment_; }

  // The agent is known by the model it talks to.
  std::string_view name() const override { return model_; }
  std::string_view description() const override { return kConcreteAgentDescription; }

  // The stateless run: memory recall (a refusal holds the run and sends nothing), one
  // request (build_stateless_request, the recalled block before the system prompt) through
  // the outbound-effect gate, and with structured output the parse and its corrections.
  // `iterations` 1, `tool_calls_made` 0, the token counts of the replies; the response is
  // the reply text, or the validated value as compact JSON. An agent with tools (and no
  // tool source) runs its tool loop instead (run_tool_loop), reported with the loop's
  // iterations, tool calls and token counts.
  async::Task<Result<AgentResult, AgentError>> run(std::string input) const override;

  // The tool loop: memory recall as above, then the think-act-observe-decide executor with
  // the composed system prompt, `max_iterations` (0 runs as 1), a 120-second limit, the
  // model, temperature and token limit, over this agent's client, tools, memory and
  // interceptor. With structured output the loop's answer is held to the schema as `run`
  // holds its reply (corrections continue from the question and that answer), the
  // corrections' token counts added to the loop's.
  // REQUIRES: the agent outlives the task; awaited on a runtime with timers.
  async::Task<Result<executor::TaodResult, AgentError>> run_tool_loop(std::string input) const;

 private:
  Agent(AgentConfig config, std::string model, std::shared_ptr<const llm::LlmClient> client,
        std::shared_ptr<memory::AgentMemory> memory);

  AgentConfig config_;
  std::string model_;
  std::optional<output::StructuredOutput> structured_;
  std::shared_ptr<const llm::LlmClient> client_;
  std::shared_ptr<const agent::ToolRegistry> tools_;
  std::shared_ptr<memory::AgentMemory> memory_;
  std::shared_ptr<void> attachment_;
  std::shared_ptr<const ToolDefinitionProvider> tool_source_;
  executor::InterceptorHandle interceptor_;
  std::shared_ptr<const MemoryRecallHook> recall_hook_;
};

// The agent's one-shot request: its model and configured system prompt, one user message
// (the input, stamped now), the tools when its registry holds any (the tool source's list
// when one is set, an empty list meaning none; else the registry's), its temperature and
// token limit, and with structured output its schema as the response format
// (schema_response_format); every other option unset.
llm::LlmRequest build_stateless_request(const Agent& agent, std::string_view input);

// The schema in the form a request carries it to the provider (OpenAI's
// "response_format", Ollama's "format"), named "response" and not strict (a strict schema
// must close every object, which a caller's schema need not); nothing for a schema that is
// not a JSON object.
std::optional<llm::ResponseFormat> schema_response_format(const llm::OutputSchema& schema);
// The form an agent's requests ask its answer in: its output schema's, on every road that
// runs it (the single request and each request of its tool loop); nothing without one.
std::optional<llm::ResponseFormat> answer_format(const Agent& agent);

// The structured-output road from a first reply to `request`: the reply's value when it
// satisfies the schema; otherwise up to the retry limit corrections, one after another,
// each continuing the request's conversation (its turns, then every reply and correction
// prompt so far) with its model, system prompt, response format and sampling options and
// without tools, through the outbound-effect gate, until one parses. A refused effect or a
// client failure ends it with that error; spent retries with the serialization failure of
// the last parse. Each correction's token counts are added to `usage` when one is given.
// REQUIRES: `structured` (and `usage`, when given) outlives the task.
async::Task<Result<core::json::Json, AgentError>> correct_until_valid(const output::StructuredOutput& structured,
                                                                    llm::LlmRequest request,
                                                                    std::shared_ptr<const llm::LlmClient> client,
                                                                    executor::InterceptorHandle interceptor,
                                                                    std::string first_reply,
                                                                    llm::TokenUsage* usage = nullptr);

// A reply that holds no answer (withheld by a filter, refused, failed, or ended by a word the
// reader does not know), or one whose only content is a call the model failed to form, as
// the error that says so; nothing for any other reply.
Result<void, AgentError> refuse_no_answer(const llm::LlmResponse& reply);

// A structured-output agent's schema held on the answer of a loop run for it (by its own
// tool loop, a TaodRunner or a delegate engine): the answer checked and corrected as a
// single reply is, the question being `input` under `system_prompt`, the corrections sent
// through `client` and `interceptor` and their token counts added to the result's. The
// result of an agent without structured output comes back as it is.
// REQUIRES: the agent outlives the task.
async::Task<Result<executor::TaodResult, AgentError>> hold_output_schema(
    const Agent& agent, std::string input, std::optional<std::string> system_prompt,
    std::shared_ptr<const llm::LlmClient> client, executor::InterceptorHandle interceptor, executor::TaodResult ran);

// The block, "\n\n" and the prompt when both exist; whichever exists otherwise.
std::optional<std::string> compose_system_prompt(const std::optional<std::string>& system_prompt,
                                                 const std::optional<std::string>& memory_block);

}  // namespace verided::pellix::agents
