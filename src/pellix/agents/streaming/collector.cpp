/*
 * Gathers streamed chunks into one locked text with an atomic count beside it, where each method
 * touches the text first and the count second.
 */
#include "pellix/agents/streaming/collector.hpp"

namespace verided::pellix::agents::streaming {

void TokenCollector::on_token(std::string_view chunk) {
  // Throwing here skips the increment, so a chunk that was not stored is not counted.
  if (!text_.with([&](std::string& text) { text.append(chunk); })) throw HandlerLockPoisoned(kCollectorLockPoisoned);
  count_.fetch_add(1, std::memory_order_acq_rel);
}

Result<std::string, HandlerLockPoisoned> TokenCollector::full_text() const {
  auto copy = text_.with([](const std::string& text) { return text; });
  if (!copy) return unexpected(HandlerLockPoisoned(kCollectorLockPoisoned));
  return std::move(*copy);
}

Result<void, HandlerLockPoisoned> TokenCollector::reset() {
  // On a poisoned lock the count keeps its value too.
  if (!text_.with([](std::string& text) { text.clear(); })) return unexpected(HandlerLockPoisoned(kCollectorLockPoisoned));
  count_.exchange(0, std::memory_order_acq_rel);
  return {};
}

}  // namespace verided::pellix::agents::streaming
