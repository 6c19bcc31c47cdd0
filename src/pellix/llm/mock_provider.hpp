// The scripted stand-in for a model provider: a mock-mode client answers every chat call
// from it, with no network traffic, so agents and tools run deterministically in tests
// and demos. It answers from a script of turns first, then from a queue of texts, then
// with its default text, and records the prompts it was given.
//
// Shared by the client and the surface that scripts it: any number of threads may call
// it. Each list sits behind its own lock, taken only for the step that needs it; the call
// counter is atomic and may run ahead of the recorded prompts while calls are in flight.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "pellix/llm/chat_records.hpp"

namespace verided::pellix::llm {

// One scripted answer: a final text, or the tool calls the model asks for.
using ScriptedTurn = std::variant<std::string, std::vector<ToolCallRequest>>;

// A holder of one of the mock's locks failed inside it; `lock` is the message naming it,
// e.g. "MockLlmProvider: responses lock poisoned". An internal fault, not a provider error.
struct MockLockPoisoned {
  std::string_view lock;
  std::string_view to_string() const { return lock; }
  friend bool operator==(const MockLockPoisoned&, const MockLockPoisoned&) = default;
};

class MockLlmProvider {
 public:
  static constexpr std::string_view kDefaultResponse = "Mock response";

  MockLlmProvider();

  Result<void, MockLockPoisoned> add_response(std::string text);
  Result<void, MockLockPoisoned> set_default_response(std::string text);
  // Appends turns to the script, which takes precedence over the queued responses.
  Result<void, MockLockPoisoned> add_scripted_turns(std::vector<ScriptedTurn> turns);
  // Absent until the first call with messages.
  Result<std::optional<std::string>, MockLockPoisoned> last_prompt() const;
  // Oldest first.
  Result<std::vector<std::string>, MockLockPoisoned> prompt_history() const;
  std::uint64_t call_count() const { return call_count_.load(std::memory_order_relaxed); }
  // Empties the queue, the script and the history and zeroes the counter; the default
  // response keeps its value.
  Result<void, MockLockPoisoned> reset();

  // Counts the call, records the last turn's text as the prompt when there are turns, and
  // answers with the next scripted turn, else the next queued text, else the default. The
  // usage of a mock answer is all zero.
  Result<LlmResponse, MockLockPoisoned> complete(const LlmRequest& request);

 private:
  Result<void, MockLockPoisoned> record_prompt(const LlmRequest& request);
  Result<std::optional<ScriptedTurn>, MockLockPoisoned> take_scripted_turn();
  Result<std::string, MockLockPoisoned> take_queued_or_default();

  core::PoisonMutex<std::deque<std::string>> responses_;
  core::PoisonMutex<std::deque<ScriptedTurn>> script_;
  mutable core::PoisonMutex<std::string> default_response_;
  mutable core::PoisonMutex<std::optional<std::string>> last_prompt_;
  mutable core::PoisonMutex<std::vector<std::string>> prompt_history_;
  std::atomic<std::uint64_t> call_count_{0};
};

// How a mock reply is streamed: maximal runs of Unicode White_Space and maximal runs of
// other characters, in order (joined, they give the text back; the empty text gives none).
std::vector<std::string> split_stream_tokens(std::string_view text);

}  // namespace verided::pellix::llm
