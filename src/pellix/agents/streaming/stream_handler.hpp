// What a streaming run tells whoever watches it: the start of the reply, each text chunk
// as it arrives, the end with the whole text, or the failure. Handlers are shared between
// the run that calls them and the code that reads them afterwards, so an implementation
// that keeps state protects it itself; the run calls one operation at a time, in order.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pellix/llm/agent_error.hpp"

namespace verided::pellix::agents::streaming {

using llm::AgentError;

class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  virtual void on_start() {}
  virtual void on_token(std::string_view /*chunk*/) {}
  virtual void on_end(std::string_view /*full_text*/) {}
  virtual void on_error(const AgentError& /*error*/) {}
};

// One recorded stream event. In tag order: Start (no text), Token (the chunk), End (the
// full text), Error (the error's message text).
struct StreamEvent {
  enum class Kind : std::uint8_t { Start, Token, End, Error };
  Kind kind = Kind::Start;
  std::string text;

  static StreamEvent start() { return {Kind::Start, {}}; }
  static StreamEvent token(std::string text) { return {Kind::Token, std::move(text)}; }
  static StreamEvent end(std::string text) { return {Kind::End, std::move(text)}; }
  static StreamEvent error(std::string text) { return {Kind::Error, std::move(text)}; }
  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

// A handler's lock was left poisoned by a holder that failed inside it; `message` names
// the handler and the lock ("TokenCollector: text lock poisoned", ...). The handler's own
// readers answer it as an error; the handler operations above, which answer nothing,
// throw it. Nothing a handler does under its lock can fail short of running out of
// memory, so in ordinary use it never appears.
struct HandlerLockPoisoned : std::runtime_error {
  explicit HandlerLockPoisoned(std::string_view message) : std::runtime_error(std::string(message)) {}
  std::string_view message() const { return what(); }
};

}  // namespace verided::pellix::agents::streaming
