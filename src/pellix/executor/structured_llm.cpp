/*
 * Asks a model for JSON matching a schema and hands each cleaned reply to a caller-supplied
 * parser. Every attempt builds a fresh request, passes the outbound check, makes the call and
 * strips code fences before parsing. Only a parse failure leads to another attempt; a denial, a
 * failed call or a reply that is no answer ends the task at once.
 */
#include "pellix/executor/structured_llm.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/utf8.hpp"
#include "pellix/llm/chat.hpp"

namespace verided::pellix::executor::structured_llm {

namespace {

constexpr std::string_view kFence = "```";
constexpr std::int64_t kSeed = 42;

std::string_view trim(std::string_view s) { return core::utf8::trim_white_space(s); }

// The fenced body after an opening fence of `open` bytes, or none when there is no fence.
std::optional<std::string_view> cut(std::string_view t, std::size_t open) {
  // The last fence closes the body, so earlier fences inside it stay and text after it is dropped.
  // The result is a view into the caller's text.
  std::string_view r = t.substr(open);
  if (r.size() > 2 && r.ends_with(kFence)) return r.substr(0, r.size() - 3);
  const std::size_t last = r.rfind(kFence);
  if (last != std::string_view::npos) return r.substr(0, last);
  return std::nullopt;
}

llm::ConversationTurn turn(llm::MessageRole role, std::string content) {
  llm::ConversationTurn t;
  t.role = role;
  t.content = std::move(content);
  t.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return t;
}

}  // namespace

std::string strip_code_fences(std::string_view reply) {
  const std::string_view t = trim(reply);
  // For a reply of ```json, a line with {} and a closing fence, dropping 7 bytes and cutting at
  // the last fence leaves {} after trimming.
  if (t.size() > 6 && t.starts_with("```json")) {
    if (auto body = cut(t, 7)) return std::string(trim(*body));
  }
  if (t.size() >= 3 && t.starts_with(kFence)) {
    if (auto body = cut(t, 3)) return std::string(trim(*body));
    // An opening fence that is never closed stays in the text, so the parser sees the reply as it
    // came.
    return std::string(t);
  }
  return std::string(t);
}

async::Task<Result<void, OrchestrationError>> chat_structured_with(GovernedClient client, StructuredRequest request,
                                                                   ParseAttempt parse) {
  const std::string schema = core::json::to_pretty_text(request.response_schema);
  // The effect checked below only borrows this string, so it must stay alive through each check.
  const std::string model = request.model.value_or("");
  std::optional<std::string> last_error;
  for (std::uint32_t attempt = 0; attempt <= request.max_retries; ++attempt) {
    llm::LlmRequest chat;
    chat.model = model;
    if (request.system_prompt) chat.messages.push_back(turn(llm::MessageRole::System, *request.system_prompt));
    // A retry does not include the earlier reply, only the latest parse error.
    chat.messages.push_back(turn(
        llm::MessageRole::User,
        attempt == 0 ? fmt::format("{}\n\nRespond with valid JSON conforming to this schema:\n{}", request.prompt, schema)
                     : fmt::format("{}\n\nYour previous response failed to parse: {}\n\nRespond with valid JSON "
                                   "conforming to this schema:\n{}",
                                   request.prompt, last_error.value_or("unknown parse error"), schema)));
    // The same for each attempt; between attempts only the user message changes.
    chat.seed = kSeed;

    // Repeated for each attempt, so an interceptor can allow the first call and refuse a retry.
    const CheckOutcome checked = outbound_effect::check(client.interceptor, OutboundEffect::llm(model));
    if (!checked.allowed()) co_return unexpected(OrchestrationError::governance_violation(checked.error->to_string()));

    auto sending = llm::complete(client.client, std::move(chat));
    auto reply = co_await std::move(sending);
    if (!reply) co_return unexpected(OrchestrationError::llm_call_failed(reply.error().to_string()));
    // A refused, filtered or failed reply is no answer to parse, nor one to ask again for.
    if (llm::is_no_answer(reply->finish_reason)) {
      co_return unexpected(OrchestrationError::llm_call_failed(
          ::verided::llm::no_answer_text(reply->finish_reason, reply->refusal, reply->finish_word)));
    }

    const std::string text = strip_code_fences(reply->content);
    const std::optional<std::string> failure = parse(text);
    if (!failure) co_return Result<void, OrchestrationError>{};
    last_error = fmt::format("attempt {}: parse error: {}", attempt + 1, *failure);
    // With max_retries at 2 this leaves after the third attempt. Leaving before the increment also
    // keeps the counter from wrapping at the largest limit.
    if (attempt == request.max_retries) break;
  }
  co_return unexpected(
      OrchestrationError::structured_output_parse_failed(request.max_retries, last_error.value_or("unknown error")));
}

}  // namespace verided::pellix::executor::structured_llm
