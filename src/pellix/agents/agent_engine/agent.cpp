/*
 * Answers one input with the model, along one of two roads chosen in `Agent::run`: a tool loop
 * when the registry holds tools and no tool source is set, otherwise a single stateless request.
 * Both roads first recall a memory block and join it with the system prompt, and both hand their
 * answer to `correct_until_valid` when structured output is configured. Token counts travel along
 * in one `TokenUsage`, so corrections are added to what the answer itself used. Failures travel as
 * `Result` errors, and the first one ends the run.
 */
#include "pellix/agents/agent_engine/agent.hpp"

#include <chrono>

#include "observability/diag.hpp"
#include "pellix/agents/agent_engine/llm_call.hpp"
#include "pellix/executor/taod_runner.hpp"
#include "pellix/llm/service_errors.hpp"
#include "pellix/memory/noop.hpp"
#include "pellix/memory/session.hpp"

namespace verided::pellix::agents {

namespace {

constexpr std::string_view kConcreteTarget = "pellix_agents::agent_engine::concrete";
constexpr std::string_view kStructuredTarget = "verided_pellix::output::structured";
// Becomes the timeout of each tool loop; the agent's config does not influence it.
constexpr std::uint64_t kToolLoopSeconds = 120;

void debug(std::string_view target, std::string_view message, std::vector<observability::Field> fields = {}) {
  observability::emit(observability::Level::Debug, target, message, std::move(fields));
}

llm::ConversationTurn turn(llm::MessageRole role, std::string_view text) {
  llm::ConversationTurn turn;
  turn.role = role;
  turn.content = std::string(text);
  turn.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return turn;
}

llm::ConversationTurn user_turn(std::string_view text) { return turn(llm::MessageRole::User, text); }

// No tools is expressed as an absent list, not an empty one. The registry is tested first, so a
// tool source is consulted only when the registry holds at least one tool; its list then replaces
// the registry's definitions instead of being merged with them.
std::optional<std::vector<llm::ToolDef>> request_tools(const Agent& agent) {
  if (agent.tools()->size() == 0) return std::nullopt;
  if (!agent.tool_source()) return agent.tools()->llm_definitions();
  auto listed = agent.tool_source()->tool_definitions();
  if (listed.empty()) return std::nullopt;
  return listed;
}

// The parse failure as the text the run's events show.
std::string parse_error_text(const output::ExtractionResult& result) { return output::parse_error(result).to_string(); }

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Rules out zero and negative spans before the cast to unsigned. The conversion below truncates,
  // so 1999 microseconds are reported as 1 ms.
  if (elapsed <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

// Turns a reply that cannot serve as an answer into an error, for the single request and for each
// correction. The finish reason is judged first, then the tool calls; a reply that passes both is
// left untouched for the caller.
Result<void, AgentError> refuse_no_answer(const llm::LlmResponse& reply) {
  if (llm::is_no_answer(reply.finish_reason)) return unexpected(AgentError::no_answer(reply));
  // A reply whose only calls could not be formed holds no answer either: the single
  // request has no loop to tell the model, so the run says it.
  for (const llm::ToolCallRequest& call : reply.tool_calls) {
    // All three conditions must hold. An unreadable call beside the text "42" passes, because the
    // text is still an answer, and so does one whose tool name was read. The first call that
    // matches supplies the error text.
    if (call.read_error && call.tool_name.empty() && reply.content.empty()) {
      return unexpected(AgentError::serialization("the model's reply holds no answer: " + *call.read_error));
    }
  }
  return {};
}

namespace {

// One correction: the conversation so far through the outbound-effect gate; the reply's
// text, its token counts added to `usage` when one is given.
async::Task<Result<std::string, AgentError>> ask_correction(const llm::LlmRequest& request,
                                                            const std::shared_ptr<const llm::LlmClient>& client,
                                                            const executor::InterceptorHandle& interceptor,
                                                            llm::TokenUsage* usage) {
  // The request is held by reference across the await, so it must stay alive and unchanged until
  // this task ends; `correct_until_valid` ensures that by awaiting at once and keeping the request
  // in its own frame.
  auto calling = call_llm(interceptor, client, request);
  auto reply = co_await std::move(calling);
  if (!reply) co_return unexpected(std::move(reply.error()));
  // Counted before the reply is judged, since a reply that holds no answer has used tokens too.
  if (usage) usage->add(reply->usage);
  if (auto answered = refuse_no_answer(*reply); !answered) co_return unexpected(std::move(answered.error()));
  co_return std::move(reply->content);
}

// The tool loop as an agent result: a run that offers tools acts on the calls they bring.
async::Task<Result<AgentResult, AgentError>> tool_loop_result(const Agent& agent, std::string input,
                                                              std::chrono::steady_clock::time_point start) {
  // The agent is held by reference, so it must outlive this task. `start` comes from `run`, which
  // makes the duration cover the whole run rather than the loop alone.
  auto running = agent.run_tool_loop(std::move(input));
  auto ran = co_await std::move(running);
  if (!ran) co_return unexpected(std::move(ran.error()));
  AgentResult result;
  result.response = std::move(ran->final_response);
  result.session_id = core::Uuid::new_v4();
  result.total_tokens = ran->total_tokens;
  result.prompt_tokens = ran->prompt_tokens;
  result.completion_tokens = ran->completion_tokens;
  result.duration_ms = elapsed_ms(start);
  result.iterations = ran->iterations;
  result.finish_reason = ran->finish_reason;
  // The count has to be taken before the next statement moves the list away.
  result.tool_calls_made = static_cast<std::uint32_t>(ran->tool_calls.size());
  result.tool_names_invoked = std::move(ran->tool_calls);
  co_return result;
}

}  // namespace

std::optional<std::string> compose_system_prompt(const std::optional<std::string>& system_prompt,
                                                 const std::optional<std::string>& memory_block) {
  // The order is swapped on purpose of the call: the memory block goes in first, the agent's own
  // system prompt second.
  return executor::joined_system_text(memory_block, system_prompt);
}

// Starts with an empty registry instead of a null pointer, because the tool checks call `size()`
// through it without testing for null.
Agent::Agent(AgentConfig config, std::string model, std::shared_ptr<const llm::LlmClient> client,
             std::shared_ptr<memory::AgentMemory> memory)
    : config_(std::move(config)),
      model_(std::move(model)),
      client_(std::move(client)),
      tools_(std::make_shared<const agent::ToolRegistry>()),
      memory_(std::move(memory)) {}

// The model is resolved while `config` is still whole, and a failure there returns before any
// memory is built. Both branches leave a memory object in place, so disabling memory selects
// another implementation rather than a null pointer.
Result<Agent, AgentError> Agent::create(AgentConfig config, llm::LlmClient client) {
  auto model = config.resolve_model();
  if (!model) return unexpected(std::move(model.error()));
  std::shared_ptr<memory::AgentMemory> memory;
  if (config.memory_enabled) {
    memory = std::make_shared<memory::SessionMemory>();
  } else {
    memory = std::make_shared<memory::NoopMemory>();
  }
  return Agent(std::move(config), std::move(*model), std::make_shared<const llm::LlmClient>(std::move(client)),
               std::move(memory));
}

// Replaces the whole registry: tools added earlier through `register_tool` are gone unless
// `registry` contains them too.
Agent Agent::with_tools(agent::ToolRegistry registry) && {
  tools_ = std::make_shared<const agent::ToolRegistry>(std::move(registry));
  return std::move(*this);
}

// Builds a new registry and swaps the pointer, because the current one is shared as const and a
// runner may still hold it; such a holder keeps the old set. The new tool goes in last so that it
// wins over one of the same name: {a, b} plus another b gives a and the new b.
void Agent::register_tool(agent::ToolDef tool) {
  agent::ToolRegistry next;
  for (auto& existing : tools_->list_tools()) next.register_tool(std::move(existing));
  next.register_tool(std::move(tool));
  tools_ = std::make_shared<const agent::ToolRegistry>(std::move(next));
}

// Uses the default retry settings and discards any structured output set before;
// `with_structured_output` is the way to choose the settings.
Agent Agent::with_output_schema(core::json::Json schema) && {
  structured_.emplace(llm::OutputSchema(std::move(schema)), output::RetryConfig{});
  return std::move(*this);
}

Agent Agent::with_structured_output(output::StructuredOutput structured) && {
  structured_.emplace(std::move(structured));
  return std::move(*this);
}

// The request holds the input as its only message and the configured system prompt without memory;
// `run` adds the recalled block afterwards.
llm::LlmRequest build_stateless_request(const Agent& agent, std::string_view input) {
  llm::LlmRequest request;
  request.model = agent.model();
  request.messages.push_back(user_turn(input));
  request.system_prompt = agent.config().system_prompt;
  request.tools = request_tools(agent);
  request.temperature = agent.config().temperature;
  request.max_tokens = agent.config().max_tokens;
  request.response_format = answer_format(agent);
  return request;
}

std::optional<llm::ResponseFormat> answer_format(const Agent& agent) {
  if (!agent.structured_output()) return std::nullopt;
  return schema_response_format(agent.structured_output()->schema());
}

std::optional<llm::ResponseFormat> schema_response_format(const llm::OutputSchema& schema) {
  // Without an object schema no format is sent to the model, but `correct_until_valid` still
  // checks the reply against the schema.
  if (!schema.schema().is_object()) return std::nullopt;
  return llm::ResponseFormat{llm::ResponseFormat::JsonSchema{"response", schema.schema(), false}};
}

// Parses the first reply and, while parsing fails, asks for up to `max_retries` corrections. With
// 2 retries at most three replies are parsed; with 0 the first failure is final. `structured` and
// `usage` are not copied, so both must outlive the task; `usage` may be null.
async::Task<Result<core::json::Json, AgentError>> correct_until_valid(const output::StructuredOutput& structured,
                                                                    llm::LlmRequest request,
                                                                    std::shared_ptr<const llm::LlmClient> client,
                                                                    executor::InterceptorHandle interceptor,
                                                                    std::string first_reply, llm::TokenUsage* usage) {
  const std::uint32_t max_retries = structured.retry().max_retries;
  const std::string schema = output::schema_text(structured.schema().schema());
  output::ExtractionResult last = structured.parse(first_reply);
  if (last.valid()) {
    debug(kStructuredTarget, "structured output parsed successfully on first attempt");
    co_return std::move(last.value);
  }
  debug(kStructuredTarget, "structured output parse failed on first attempt: " + parse_error_text(last));
  // A correction is about the reply's form: the model keeps the question and its own
  // answer in view, and is offered no tools.
  request.tools.reset();
  request.tool_choice.reset();
  std::string reply_text = std::move(first_reply);
  for (std::uint32_t attempt = 1; attempt <= max_retries; ++attempt) {
    // Built from the errors of the latest reply, not of the first, so each round addresses what is
    // wrong now.
    std::string prompt = structured.retry().correction_prompt(output::errors_to_strings(last), schema);
    debug(kStructuredTarget, "retrying structured output with correction prompt",
          {{"attempt", std::to_string(attempt)}, {"max_retries", std::to_string(max_retries)}});
    // Each round adds the rejected reply and then the correction, which keeps the turns
    // alternating. From a single question, the first correction sends 3 messages and the second 5.
    request.messages.push_back(turn(llm::MessageRole::Assistant, reply_text));
    request.messages.push_back(user_turn(prompt));
    auto correcting = ask_correction(request, client, interceptor, usage);
    auto reply = co_await std::move(correcting);
    // A failed call or a reply without an answer ends the corrections at once, even when attempts
    // remain; only a reply that fails to parse leads to another round.
    if (!reply) co_return unexpected(std::move(reply.error()));
    reply_text = std::move(*reply);
    last = structured.parse(reply_text);
    if (last.valid()) {
      debug(kStructuredTarget, "structured output parsed successfully on retry", {{"attempt", std::to_string(attempt)}});
      co_return std::move(last.value);
    }
    debug(kStructuredTarget, "structured output retry failed: " + parse_error_text(last),
          {{"attempt", std::to_string(attempt)}});
  }
  co_return unexpected(AgentError::serialization(structured.failure_message(last)));
}


// The coroutine reads the agent's members after suspending, so the agent must outlive the returned
// task. The clock starts before memory is recalled, so the duration includes that step.
async::Task<Result<AgentResult, AgentError>> Agent::run(std::string input) const {
  const auto start = std::chrono::steady_clock::now();
  // The loop offers the registry's tools; a tool source's own list keeps the single request.
  if (tools_->size() > 0 && !tool_source_) {
    auto looping = tool_loop_result(*this, std::move(input), start);
    co_return co_await std::move(looping);
  }
  auto recalling = recall_memory_block(*this, input);
  auto block = co_await std::move(recalling);
  if (!block) co_return unexpected(std::move(block.error()));

  llm::LlmRequest request = build_stateless_request(*this, input);
  request.system_prompt = compose_system_prompt(request.system_prompt, *block);
  debug(kConcreteTarget, "sending BaseAgent::run request (stateless)", {{"model", model_}});
  // The request stays here: a structured-output correction continues its conversation.
  auto calling = call_llm(interceptor_, client_, request);
  auto reply = co_await std::move(calling);
  if (!reply) co_return unexpected(std::move(reply.error()));
  if (auto answered = refuse_no_answer(*reply); !answered) co_return unexpected(std::move(answered.error()));

  // The run's usage: the reply's, and every structured-output correction's after it.
  llm::TokenUsage usage;
  // If the reply used 100 prompt tokens and one correction 150, the result reports 250.
  usage.add(reply->usage);
  AgentResult result;
  // Stays the first reply's reason even when a correction supplies the final text.
  result.finish_reason = reply->finish_reason;
  if (structured_) {
    auto validating =
        correct_until_valid(*structured_, std::move(request), client_, interceptor_, std::move(reply->content), &usage);
    auto value = co_await std::move(validating);
    if (!value) co_return unexpected(std::move(value.error()));
    // A parsed value holds only finite numbers, so writing it cannot fail.
    result.response = value->dump();
  } else {
    result.response = std::move(reply->content);
  }
  result.session_id = core::Uuid::new_v4();
  result.total_tokens = usage.total_tokens;
  result.prompt_tokens = usage.prompt_tokens;
  result.completion_tokens = usage.completion_tokens;
  result.duration_ms = elapsed_ms(start);
  // Corrections are not counted as iterations; they show only in the token counts and the
  // duration.
  result.iterations = 1;
  result.tool_calls_made = 0;
  co_return result;
}

// Works on the registry alone and does not look at a tool source. The result is the runner's own,
// except that a configured schema may replace the final text and raise the token counts.
async::Task<Result<executor::TaodResult, AgentError>> Agent::run_tool_loop(std::string input) const {
  auto recalling = recall_memory_block(*this, input);
  auto block = co_await std::move(recalling);
  if (!block) co_return unexpected(std::move(block.error()));

  executor::TaodConfig loop;
  loop.model = model_;
  loop.system_prompt = compose_system_prompt(config_.system_prompt, *block);
  // A configured limit of 0 is raised to 1, so the loop is given at least one iteration.
  loop.max_iterations = config_.max_iterations == 0 ? 1 : config_.max_iterations;
  loop.timeout = executor::RunBudget::from_secs(kToolLoopSeconds);
  loop.temperature = config_.temperature;
  loop.max_tokens = config_.max_tokens;
  loop.response_format = answer_format(*this);
  if (auto valid = loop.validate(); !valid) co_return unexpected(std::move(valid.error()));
  // Copied before `loop` is moved into the runner, because a later correction must run under the
  // same system prompt, memory block included.
  std::optional<std::string> system_prompt = loop.system_prompt;

  executor::TaodRunner runner(std::move(loop), client_, tools_, memory_);
  runner.with_interceptor(interceptor_);
  auto running = runner.run(input);
  auto ran = co_await std::move(running);
  // A failed loop has no answer to check, and without structured output the answer stands as it
  // is; both return here unchanged.
  if (!ran || !structured_) co_return std::move(ran);
  auto holding = hold_output_schema(*this, std::move(input), std::move(system_prompt), client_, interceptor_,
                                    std::move(*ran));
  co_return co_await std::move(holding);
}

// Rebuilds a short conversation instead of continuing the loop's: it holds only the system prompt
// and the input, and `correct_until_valid` appends the loop's final answer if it needs correcting.
// The tool calls and their results are therefore not in view during a correction.
async::Task<Result<executor::TaodResult, AgentError>> hold_output_schema(
    const Agent& agent, std::string input, std::optional<std::string> system_prompt,
    std::shared_ptr<const llm::LlmClient> client, executor::InterceptorHandle interceptor, executor::TaodResult ran) {
  const std::optional<output::StructuredOutput>& structured = agent.structured_output();
  if (!structured) co_return std::move(ran);
  // The question and the schema a structured-output correction of the loop's answer keeps.
  llm::LlmRequest question;
  question.model = agent.model();
  question.system_prompt = std::move(system_prompt);
  question.messages.push_back(user_turn(input));
  question.temperature = agent.config().temperature;
  question.max_tokens = agent.config().max_tokens;
  question.response_format = schema_response_format(structured->schema());

  // The schema holds the loop's answer as it holds a single reply.
  llm::TokenUsage usage{ran.prompt_tokens, ran.completion_tokens, ran.total_tokens};
  auto validating = correct_until_valid(*structured, std::move(question), std::move(client), std::move(interceptor),
                                        ran.final_response, &usage);
  auto value = co_await std::move(validating);
  // When the corrections run out, the error replaces the loop's whole result, including its counts
  // and tool calls.
  if (!value) co_return unexpected(std::move(value.error()));
  // Only the text and the token counts change; the iterations, finish reason and tool calls remain
  // the loop's.
  ran.final_response = value->dump();
  ran.prompt_tokens = usage.prompt_tokens;
  ran.completion_tokens = usage.completion_tokens;
  ran.total_tokens = usage.total_tokens;
  co_return std::move(ran);
}

}  // namespace verided::pellix::agents
