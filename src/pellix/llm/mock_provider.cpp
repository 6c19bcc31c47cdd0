/*
 * Plays a model provider from memory: each call is counted, its prompt recorded, and its answer
 * taken from the script, the queue or the default text, in that order. Script, queue, default
 * text, last prompt and history each have their own lock, and a poisoned one ends the call with an
 * error that names it. A separate function cuts a reply into the pieces used for streaming.
 */
#include "pellix/llm/mock_provider.hpp"

#include <utility>

#include "core/utf8.hpp"

namespace verided::pellix::llm {
namespace {

constexpr MockLockPoisoned kResponsesPoisoned{"MockLlmProvider: responses lock poisoned"};
constexpr MockLockPoisoned kScriptPoisoned{"MockLlmProvider: script lock poisoned"};
constexpr MockLockPoisoned kDefaultPoisoned{"MockLlmProvider: default_response lock poisoned"};
constexpr MockLockPoisoned kLastPromptPoisoned{"MockLlmProvider: last_prompt lock poisoned"};
constexpr MockLockPoisoned kHistoryPoisoned{"MockLlmProvider: prompt_history lock poisoned"};

// The lock's own poison error becomes the message that names the lock.
template <class T>
Result<T, MockLockPoisoned> named(Result<T, core::PoisonError> result, MockLockPoisoned lock) {
  if (!result) return std::unexpected(lock);
  // A void result has no value to move out, so it needs its own branch.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Fields not set here, usage among them, keep the defaults of LlmResponse.
LlmResponse answer(std::string content, std::vector<ToolCallRequest> calls, FinishReason reason) {
  LlmResponse response;
  response.content = std::move(content);
  response.tool_calls = std::move(calls);
  response.finish_reason = reason;
  return response;
}

}  // namespace

MockLlmProvider::MockLlmProvider() : default_response_(std::string(kDefaultResponse)) {}

Result<void, MockLockPoisoned> MockLlmProvider::add_response(std::string text) {
  return named(responses_.with([&](auto& queue) { queue.push_back(std::move(text)); }), kResponsesPoisoned);
}

Result<void, MockLockPoisoned> MockLlmProvider::set_default_response(std::string text) {
  return named(default_response_.with([&](std::string& value) { value = std::move(text); }), kDefaultPoisoned);
}

Result<void, MockLockPoisoned> MockLlmProvider::add_scripted_turns(std::vector<ScriptedTurn> turns) {
  // The whole batch goes in under one lock, so turns added by another thread cannot land between
  // these.
  return named(script_.with([&](auto& script) {
                 for (auto& turn : turns) script.push_back(std::move(turn));
               }),
               kScriptPoisoned);
}

Result<std::optional<std::string>, MockLockPoisoned> MockLlmProvider::last_prompt() const {
  return named(last_prompt_.with([](const std::optional<std::string>& value) { return value; }),
               kLastPromptPoisoned);
}

Result<std::vector<std::string>, MockLockPoisoned> MockLlmProvider::prompt_history() const {
  return named(prompt_history_.with([](const std::vector<std::string>& value) { return value; }), kHistoryPoisoned);
}

// The locks are taken one after another, so a concurrent call can see a half-finished reset. The
// first poisoned lock stops it: if that is the script's, the queue is already empty while the
// counter and prompts keep their values.
Result<void, MockLockPoisoned> MockLlmProvider::reset() {
  if (auto r = named(responses_.with([](auto& queue) { queue.clear(); }), kResponsesPoisoned); !r) return r;
  if (auto r = named(script_.with([](auto& script) { script.clear(); }), kScriptPoisoned); !r) return r;
  call_count_.store(0, std::memory_order_relaxed);
  if (auto r = named(last_prompt_.with([](auto& value) { value.reset(); }), kLastPromptPoisoned); !r) return r;
  return named(prompt_history_.with([](auto& history) { history.clear(); }), kHistoryPoisoned);
}

Result<void, MockLockPoisoned> MockLlmProvider::record_prompt(const LlmRequest& request) {
  // back() on an empty list would be undefined; such a call is still counted and answered, but
  // leaves no prompt.
  if (request.messages.empty()) return {};
  const std::string& prompt = request.messages.back().content;
  // Last prompt and history are updated under separate locks, so with concurrent calls the last
  // prompt need not equal the newest history entry.
  if (auto r = named(last_prompt_.with([&](auto& value) { value = prompt; }), kLastPromptPoisoned); !r) return r;
  return named(prompt_history_.with([&](auto& history) { history.push_back(prompt); }), kHistoryPoisoned);
}

// An empty optional means the script has run out, which is a success; only a poisoned lock gives
// an error.
Result<std::optional<ScriptedTurn>, MockLockPoisoned> MockLlmProvider::take_scripted_turn() {
  return named(script_.with([](std::deque<ScriptedTurn>& script) -> std::optional<ScriptedTurn> {
                 if (script.empty()) return std::nullopt;
                 ScriptedTurn turn = std::move(script.front());
                 script.pop_front();
                 return turn;
               }),
               kScriptPoisoned);
}

// The queue's lock stays held while the default is read, so a concurrent add_response is
// either answered by this call or left for the next.
Result<std::string, MockLockPoisoned> MockLlmProvider::take_queued_or_default() {
  // The lambda can only return a string, so a failure of the nested lock is carried out through
  // this variable.
  std::optional<MockLockPoisoned> inner;
  auto taken = responses_.with([&](std::deque<std::string>& queue) -> std::string {
    if (!queue.empty()) {
      std::string text = std::move(queue.front());
      queue.pop_front();
      return text;
    }
    // Taken while the queue's lock is held. No other method here holds two locks at once; code
    // that took these two in the opposite order could deadlock.
    auto copy = default_response_.with([](const std::string& value) { return value; });
    if (!copy) {
      inner = kDefaultPoisoned;
      return {};
    }
    return std::move(*copy);
  });
  if (!taken) return std::unexpected(kResponsesPoisoned);
  // Must be tested before the text is used, because the lambda returns an empty string when the
  // default's lock failed.
  if (inner) return std::unexpected(*inner);
  return std::move(*taken);
}

Result<LlmResponse, MockLockPoisoned> MockLlmProvider::complete(const LlmRequest& request) {
  // Counted before anything can fail, so calls that end in an error are included.
  call_count_.fetch_add(1, std::memory_order_relaxed);
  if (auto recorded = record_prompt(request); !recorded) return std::unexpected(recorded.error());
  auto turn = take_scripted_turn();
  if (!turn) return std::unexpected(turn.error());
  // The outer result is known to be good here; this tests the optional inside it, and the double
  // dereference below reaches the variant.
  if (*turn) {
    if (auto* text = std::get_if<std::string>(&**turn)) return answer(std::move(*text), {}, FinishReason::Stop);
    // An empty list of calls still finishes as ToolCall, since the kind of turn decides the
    // reason.
    return answer({}, std::get<std::vector<ToolCallRequest>>(std::move(**turn)), FinishReason::ToolCall);
  }
  auto text = take_queued_or_default();
  if (!text) return std::unexpected(text.error());
  return answer(std::move(*text), {}, FinishReason::Stop);
}

std::vector<std::string> split_stream_tokens(std::string_view text) {
  std::vector<std::string> chunks;
  std::size_t start = 0;
  std::optional<bool> run_is_space;
  for (std::size_t i = 0; i < text.size();) {
    const core::utf8::Sequence seq = core::utf8::next(text, i);
    // Bytes that do not decode count as non-space, so they stay in the run of the surrounding
    // text.
    const bool space = seq.valid && core::utf8::is_white_space(seq.scalar);
    // The first character has no earlier run to close, so no empty chunk is emitted. "Hi  you" is
    // cut at 2 and at 4, giving "Hi", "  " and "you".
    if (run_is_space && *run_is_space != space) {
      chunks.emplace_back(text.substr(start, i - start));
      start = i;
    }
    run_is_space = space;
    i += seq.length;
  }
  // The loop emits a run only when the next one begins, so the last is added here.
  if (start < text.size()) chunks.emplace_back(text.substr(start));
  return chunks;
}

}  // namespace verided::pellix::llm
