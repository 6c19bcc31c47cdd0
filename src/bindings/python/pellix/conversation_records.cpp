/*
 * Exposes token counts, LLM responses and conversation turns to Python by wrapping the agent
 * layer's records and reading them through small getter functions. Token usage can be built and
 * added in Python, each addition giving a new value. Turns are made through new_turn, which stamps
 * the current time, while responses are only read here. The text forms of responses and turns
 * share shortened, so long content is cut the same way in both. No function here changes a record
 * that already exists, so the getters can be called in any order.
 */
#include "bindings/python/pellix/conversation_records.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/python/pellix/agent_values.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"

namespace verided::py::pellix {

namespace llm = ::verided::pellix::llm;

namespace conversation_records_ops {
namespace {

constexpr const char kTokenUsageDoc[] =
    "Token usage information from an LLM completion.\n"
    "\n"
    "Args:\n"
    "    prompt_tokens: Number of tokens in the prompt.\n"
    "    completion_tokens: Number of tokens in the completion.\n"
    "    total_tokens: Total tokens used (if not provided, computed as sum).\n"
    "\n"
    "Example:\n"
    "    >>> usage = TokenUsage(prompt_tokens=100, completion_tokens=50)\n"
    "    >>> print(usage.total_tokens)\n"
    "    150";
constexpr const char kLlmResponseDoc[] =
    "A response from an LLM provider.\n"
    "\n"
    "Attributes:\n"
    "    content (str): The generated text content.\n"
    "    finish_reason (str): Why the LLM stopped generating.\n"
    "    refusal (str or None): The model's own words declining, when it refused.\n"
    "    tool_calls (list): Tool calls requested by the model.\n"
    "    usage (TokenUsage): Token usage statistics.";
constexpr const char kTurnDoc[] =
    "A single turn in a conversation between user, assistant, and tools.\n"
    "\n"
    "Attributes:\n"
    "    role (str): The message role (\"system\", \"user\", \"assistant\", \"tool\").\n"
    "    content (str): The text content of the message.\n"
    "    timestamp (str): ISO 8601 timestamp of when the turn was created.";

// Limit for content shown in a repr, counted in characters, not bytes.
constexpr std::size_t kShownChars = 40;

// The first `max_chars` characters of the text, then "..." when anything was left out; the
// cut falls between characters, never inside one.
std::string shortened(std::string_view text) {
  // A byte offset, while the loop counts characters: each step adds the byte length of one decoded
  // character. Forty two-byte characters thus move it to 80, and the cut still lands on a
  // boundary.
  std::size_t at = 0;
  for (std::size_t chars = 0; at < text.size() && chars < kShownChars; ++chars) at += core::utf8::next(text, at).length;
  // Reaching the end means nothing was left out, so a text of exactly 40 characters comes back
  // whole. One of 41 ASCII characters goes on to the next line and becomes 40 characters plus the
  // three dots.
  if (at >= text.size()) return std::string(text);
  return std::string(text.substr(0, at)) + "...";
}

// ---- TokenUsage.

PyTokenUsage make_usage(std::uint64_t prompt, std::uint64_t completion, std::optional<std::uint64_t> total) {
  // A given total is kept as it is, even when it differs from the sum of the parts; the sum is
  // used when none was given. With 100 and 50, no total gives 150 and an explicit 0 stays 0.
  return PyTokenUsage{llm::TokenUsage{prompt, completion, total ? *total : prompt + completion}};
}
std::uint64_t usage_prompt(const PyTokenUsage& u) { return u.usage.prompt_tokens; }
std::uint64_t usage_completion(const PyTokenUsage& u) { return u.usage.completion_tokens; }
std::uint64_t usage_total(const PyTokenUsage& u) { return u.usage.total_tokens; }
// Field by field: the total is the sum of the totals, not recomputed from the parts.
PyTokenUsage usage_add(const PyTokenUsage& a, const PyTokenUsage& b) {
  // For example (100, 50, total 200) plus (10, 5, total 15) gives (110, 55, total 215), not 165. A
  // total that was set apart from its parts so survives the addition.
  return PyTokenUsage{llm::TokenUsage{a.usage.prompt_tokens + b.usage.prompt_tokens,
                                      a.usage.completion_tokens + b.usage.completion_tokens,
                                      a.usage.total_tokens + b.usage.total_tokens}};
}
std::string usage_repr(const PyTokenUsage& u) {
  return "TokenUsage(prompt=" + std::to_string(u.usage.prompt_tokens) +
         ", completion=" + std::to_string(u.usage.completion_tokens) +
         ", total=" + std::to_string(u.usage.total_tokens) + ")";
}

// ---- LlmResponse.

std::string response_content(const PyLlmResponse& r) { return r.response.content; }
PyFinishReason response_finish(const PyLlmResponse& r) {
  // The enumerator's number is handed over as it is, so the Python-side value depends on the
  // numbering of the response's enum.
  return PyFinishReason{static_cast<std::uint8_t>(r.response.finish_reason)};
}
std::optional<std::string> response_refusal(const PyLlmResponse& r) {
  // The record marks "no refusal" with an empty string; Python sees None instead, so callers can
  // test for None.
  if (r.response.refusal.empty()) return std::nullopt;
  return r.response.refusal;
}
std::vector<PyToolCallRequest> response_tool_calls(const PyLlmResponse& r) {
  // A new list is built on each read: appending to it in Python leaves the response unchanged, and
  // code that reads it in a loop does better to keep the first result.
  std::vector<PyToolCallRequest> out;
  out.reserve(r.response.tool_calls.size());
  for (const auto& call : r.response.tool_calls) out.push_back(PyToolCallRequest{call});
  return out;
}
PyTokenUsage response_usage(const PyLlmResponse& r) { return PyTokenUsage{r.response.usage}; }
// Looks at the stored list directly, which avoids building the Python-side list just to test for
// calls.
bool response_has_calls(const PyLlmResponse& r) { return !r.response.tool_calls.empty(); }
// Tool calls appear as a count and the content is shortened, so the text stays brief even for a
// long answer.
std::string response_repr(const PyLlmResponse& r) {
  return "LlmResponse(content='" + shortened(r.response.content) + "', finish_reason='" +
         std::string(llm::to_string(r.response.finish_reason)) +
         "', tool_calls=" + std::to_string(r.response.tool_calls.size()) + ")";
}

// ---- ConversationTurn.

constexpr std::string_view kRoleNames[] = {"system", "user", "assistant", "tool"};

// The single place where turns are made here, so the three roles differ in nothing but the role
// value. Tool calls and tool results keep whatever a new ConversationTurn starts with.
PyConversationTurn new_turn(llm::MessageRole role, std::string content) {
  llm::ConversationTurn turn;
  turn.role = role;
  turn.content = std::move(content);
  // The clock's own tick differs between platforms, so the reading is converted to nanoseconds
  // explicitly. The time is that of the turn's creation; callers cannot pass one in.
  turn.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return PyConversationTurn{std::move(turn)};
}
PyConversationTurn user_turn(std::string content) { return new_turn(llm::MessageRole::User, std::move(content)); }
PyConversationTurn system_turn(std::string content) { return new_turn(llm::MessageRole::System, std::move(content)); }
PyConversationTurn assistant_turn(std::string content) {
  return new_turn(llm::MessageRole::Assistant, std::move(content));
}
// The role's number is the index into kRoleNames, so the table must follow the enum's order. A
// role added to the enum needs a name there too, or this would read past the four entries.
std::string turn_role(const PyConversationTurn& t) { return std::string(kRoleNames[static_cast<std::size_t>(t.turn.role)]); }
std::string turn_content(const PyConversationTurn& t) { return t.turn.content; }
std::string turn_timestamp(const PyConversationTurn& t) {
  // Formatted in UTC on each read from the stored time point; no text is kept in the turn.
  return core::rfc3339_utc(core::UtcTime::from(t.turn.timestamp));
}
// The list may be absent or present but empty, and both count as having no calls. The presence
// test has to come first, since the second one looks inside.
bool turn_has_calls(const PyConversationTurn& t) { return t.turn.tool_calls && !t.turn.tool_calls->empty(); }
bool turn_has_results(const PyConversationTurn& t) { return t.turn.tool_results && !t.turn.tool_results->empty(); }
std::string turn_repr(const PyConversationTurn& t) {
  return "ConversationTurn(role='" + turn_role(t) + "', content='" + shortened(t.turn.content) + "')";
}

}  // namespace
}  // namespace conversation_records_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyTokenUsage> PyClass<pellix::PyTokenUsage>::define() {
  using namespace pellix::conversation_records_ops;  // NOLINT: scoped to this definition
  // The token counts default to 0 but the total to none, so that make_usage can tell an omitted
  // total from a given 0. TokenUsage() therefore holds three zeros.
  return ClassDef<pellix::PyTokenUsage>("TokenUsage", kTokenUsageDoc)
      .constructor<&make_usage>({arg("prompt_tokens", 0), arg("completion_tokens", 0), arg("total_tokens", none)})
      .getter<&usage_prompt>("prompt_tokens", "Number of tokens in the prompt.")
      .getter<&usage_completion>("completion_tokens", "Number of tokens in the completion.")
      .getter<&usage_total>("total_tokens", "Total tokens used.")
      .addition<&usage_add>()
      .repr<&usage_repr>()
      .subclassable();
}

ClassDef<pellix::PyLlmResponse> PyClass<pellix::PyLlmResponse>::define() {
  using namespace pellix::conversation_records_ops;  // NOLINT: scoped to this definition
  // has_tool_calls is a getter, so Python reads it as an attribute, without parentheses.
  return ClassDef<pellix::PyLlmResponse>("LlmResponse", kLlmResponseDoc)
      .getter<&response_content>("content", "The generated text content.")
      .getter<&response_finish>("finish_reason", "Why the LLM stopped generating.")
      .getter<&response_refusal>("refusal", "The model's own words declining, when it refused; else None.")
      .getter<&response_tool_calls>("tool_calls", "Tool calls requested by the model.")
      .getter<&response_usage>("usage", "Token usage statistics.")
      .getter<&response_has_calls>("has_tool_calls", "Whether the response has tool calls.")
      .repr<&response_repr>();
}

ClassDef<pellix::PyConversationTurn> PyClass<pellix::PyConversationTurn>::define() {
  using namespace pellix::conversation_records_ops;  // NOLINT: scoped to this definition
  // The static methods cover user, system and assistant; "tool" is a name turn_role can return but
  // has no method here.
  return ClassDef<pellix::PyConversationTurn>("ConversationTurn", kTurnDoc)
      .static_method<&user_turn>("user", "Create a user turn.\n\nArgs:\n    content: The user message text.",
                                 {"content"})
      .static_method<&system_turn>("system", "Create a system turn.\n\nArgs:\n    content: The system instruction text.",
                                   {"content"})
      .static_method<&assistant_turn>(
          "assistant", "Create an assistant turn.\n\nArgs:\n    content: The assistant message text.", {"content"})
      .getter<&turn_role>("role", "The message role.")
      .getter<&turn_content>("content", "The text content of the message.")
      .getter<&turn_timestamp>("timestamp", "ISO 8601 timestamp.")
      .getter<&turn_has_calls>("has_tool_calls", "Whether this turn has tool calls.")
      .getter<&turn_has_results>("has_tool_results", "Whether this turn has tool results.")
      .repr<&turn_repr>();
}

}  // namespace verided::py
