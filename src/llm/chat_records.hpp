// The records of one chat completion as the provider codecs read and write them: the
// request the caller hands to a client, the decoded response with its token usage and
// finish reason, and the outcome that adds the verdict on the usage the provider
// reported. The request is borrowed for the whole call and never changed.
//
// Plain values, safe to move between threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/uuid.hpp"
#include "llm/conversation.hpp"

namespace verided::llm {

// A tool offered to the model: its name, what it does and the JSON schema of its
// parameters. (The agent layer attaches the handler that runs it.)
struct ToolDef {
  std::string name;
  std::string description;
  core::json::Json parameters;
  friend bool operator==(const ToolDef&, const ToolDef&) = default;
};

// Which tool, if any, the model must call.
struct ToolChoice {
  enum class Kind : std::uint8_t { Auto, None, Required, Function };
  Kind kind = Kind::Auto;
  std::string function_name;  // for Kind::Function
  friend bool operator==(const ToolChoice&, const ToolChoice&) = default;
};

// Structured output: any JSON object, or one that follows a named schema.
struct ResponseFormat {
  struct JsonObject {
    friend bool operator==(const JsonObject&, const JsonObject&) = default;
  };
  struct JsonSchema {
    std::string name;
    core::json::Json schema;
    bool strict = false;
    friend bool operator==(const JsonSchema&, const JsonSchema&) = default;
  };
  std::variant<JsonObject, JsonSchema> kind;
  friend bool operator==(const ResponseFormat&, const ResponseFormat&) = default;
};

// One chat call as the caller describes it. `api_key` and `base_url` are per-request
// overrides used on the provider roads; the key is a secret and never shown.
struct LlmRequest {
  std::string model;
  std::vector<ConversationTurn> messages;
  std::optional<std::string> system_prompt;
  std::optional<double> temperature;  // must be finite when present
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::int64_t> seed;
  std::optional<double> frequency_penalty;  // must be finite when present
  std::optional<double> presence_penalty;   // must be finite when present
  std::optional<std::uint32_t> top_k;
  std::optional<std::uint32_t> n;
  std::optional<std::map<std::string, std::int32_t>> logit_bias;
  std::optional<std::vector<ToolDef>> tools;
  std::optional<ToolChoice> tool_choice;
  std::optional<ResponseFormat> response_format;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  // The id the call's receipt carries: a caller that books the call beforehand (the agent
  // engine's accounting) draws it, so the receipt can be matched to its booking; drawn
  // afresh per call when absent.
  std::optional<core::Uuid> request_id;
};

// Token counts; zero when the provider reported nothing.
struct TokenUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;

  // Adds one more reply's counts to a run's, each sum stopping at the largest count; a
  // reply that reports no total counts its prompt and completion tokens as its total.
  TokenUsage& add(const TokenUsage& reply);
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// Why generation stopped; a reply cut off by the length limit is MaxIterations, one the
// provider's safety filter stopped (OpenAI content_filter, Gemini SAFETY and its kin) is
// ContentFilter, one the model declined (Anthropic refusal, OpenAI's refusal member) is
// Refusal, and a turn the server paused before its end (Anthropic pause_turn) is Continue.
// A generation the provider reports as failed (Mistral and Cohere "error", vLLM "abort") is
// Error, and an ending word the reader does not know is Unknown: neither is a finished
// answer. A reply that names no reason ended plainly (Stop). An answer several agents were
// asked for and fewer gave (a fan-out that went on past failed members) is Partial.
enum class FinishReason : std::uint8_t {
  Continue,
  Stop,
  ToolCall,
  MaxIterations,
  ContentFilter,
  Refusal,
  Error,
  Unknown,
  Partial
};
// The label: "continue", "stop", "tool_call", "max_iterations", "content_filter", "refusal",
// "error", "unknown", "partial".
std::string_view to_string(FinishReason reason);
// Whether the reply is not a whole answer: cut by a filter, a refusal, the length limit,
// paused, failed, ended by a word the reader does not know, or made from fewer answers than
// were asked for.
bool is_cut(FinishReason reason);
// Whether the provider itself withheld the answer (a filter or a refusal).
bool is_withheld(FinishReason reason);
// Whether the reply holds no answer a run may return: withheld, failed, or ended for a
// reason the reader cannot tell from a finished one.
bool is_no_answer(FinishReason reason);
// Why a reply whose reason `is_no_answer` holds no answer, as every road reports it: the
// model's refusal quoted (`refusal`, when it sent one), the failed or unknown ending `word`
// named, or the answer withheld by the provider's filter.
std::string no_answer_text(FinishReason reason, std::string_view refusal, std::string_view word);

struct LlmResponse {
  std::string content;  // empty when the model only asked for tool calls
  std::vector<ToolCallRequest> tool_calls;
  TokenUsage usage;
  FinishReason finish_reason = FinishReason::Stop;
  // The model's own words declining (OpenAI's refusal member); empty otherwise.
  std::string refusal;
  // The provider's ending word when the reason is Error or Unknown, which the label alone
  // does not tell ("abort", or a word no reader knows); empty otherwise.
  std::string finish_word;
  friend bool operator==(const LlmResponse&, const LlmResponse&) = default;
};

// Which call produced a reply: the request id drawn once per call and the number of the
// attempt that got the reply, counting from 1.
struct CallReceipt {
  core::Uuid request_id;
  std::uint32_t attempts = 1;
  friend bool operator==(const CallReceipt&, const CallReceipt&) = default;
};

enum class UnverifiedReason : std::uint8_t {
  Absent = 0,      // the reply is not a JSON object, or has no "usage"
  Incomplete = 1,  // "usage" lacks one of the three counts
  Malformed = 2,   // "usage" is not an object, a count is not an unsigned integer, or they don't add up
  NotChecked = 3,  // the road taken does not check usage
};

// Whether the usage the provider reported was checked and found sound.
struct UsageVerdict {
  struct Verified {
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t total_tokens = 0;  // = prompt + completion
    CallReceipt receipt;
    friend bool operator==(const Verified&, const Verified&) = default;
  };
  struct Unverified {
    UnverifiedReason reason = UnverifiedReason::NotChecked;
    std::optional<CallReceipt> receipt;  // present on the OpenAI decode path only
    friend bool operator==(const Unverified&, const Unverified&) = default;
  };
  std::variant<Verified, Unverified> kind = Unverified{};

  bool verified() const { return std::holds_alternative<Verified>(kind); }
  friend bool operator==(const UsageVerdict&, const UsageVerdict&) = default;
};

// What the agent engine's accounting receives; every other caller takes `response` alone.
struct CompletionOutcome {
  LlmResponse response;
  UsageVerdict usage;
  friend bool operator==(const CompletionOutcome&, const CompletionOutcome&) = default;
};

}  // namespace verided::llm
