// ChannelStreamHandler: "A stream handler that collects events into an accessible list".
// Every event of the runs it is given is appended, in arrival order, to one list that only
// grows; the caller reads a copy afterwards.
//
// Thread-safe: one lock guards the list; each operation appends one event, reads the
// length or copies the whole list under it, so a copy is always a prefix of the final list.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "pellix/agents/streaming/stream_handler.hpp"

namespace verided::pellix::agents::streaming {

inline constexpr std::string_view kChannelLockPoisoned = "ChannelStreamHandler: events lock poisoned";

class ChannelStreamHandler final : public StreamHandler {
 public:
  void on_start() override;
  void on_token(std::string_view chunk) override;
  void on_end(std::string_view full_text) override;
  // Records the error's display text.
  void on_error(const AgentError& error) override;
  using StreamHandler::on_error;

  // "Stores the error message directly without wrapping in AgentError": the text as given.
  Result<void, HandlerLockPoisoned> on_error(std::string_view message);
  Result<std::size_t, HandlerLockPoisoned> event_count() const;
  Result<std::vector<StreamEvent>, HandlerLockPoisoned> events() const;

 private:
  Result<void, HandlerLockPoisoned> append(StreamEvent event);

  mutable core::PoisonMutex<std::vector<StreamEvent>> events_;
};

}  // namespace verided::pellix::agents::streaming
