// TokenCollector: the stream handler that gathers every chunk of the runs it is given into
// one text and counts the chunks (an empty chunk counts). Nothing is cleared between runs:
// a second run appends, unless `reset` is called in between.
//
// Thread-safe: the text sits behind one lock, the count is a separate atomic, so a reader
// may briefly see a new chunk in the text before the count includes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "pellix/agents/streaming/stream_handler.hpp"

namespace verided::pellix::agents::streaming {

inline constexpr std::string_view kCollectorLockPoisoned = "TokenCollector: text lock poisoned";

class TokenCollector final : public StreamHandler {
 public:
  // Appends the chunk to the text, then adds one to the count.
  void on_token(std::string_view chunk) override;

  // "The full accumulated text from all tokens."
  Result<std::string, HandlerLockPoisoned> full_text() const;
  // "The number of tokens received."
  std::uint64_t token_count() const { return count_.load(std::memory_order_acquire); }
  // "Resets the collector to empty state." The text is emptied under its lock, then the
  // count is zeroed.
  Result<void, HandlerLockPoisoned> reset();

 private:
  mutable core::PoisonMutex<std::string> text_;
  std::atomic<std::uint64_t> count_{0};
};

}  // namespace verided::pellix::agents::streaming
