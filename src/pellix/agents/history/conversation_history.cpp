/*
 * Appends turns at the back of a deque and folds the oldest from the front into one summary
 * string. Each turn's estimate is computed once, from the text as stored, so the total is a plain
 * sum. Adding does not compact: the caller asks needs_compaction and calls compact.
 */
#include "pellix/agents/history/conversation_history.hpp"

#include <chrono>
#include <string_view>

namespace verided::pellix::agents {

namespace {

constexpr std::string_view kTruncationMark = "... [truncated]";

std::size_t history_token_estimate(std::string_view text) { return text.size() / 4; }

// The largest prefix of at most `limit` bytes that does not end inside a multi-byte
// character: a cut never leaves a broken sequence behind.
std::size_t history_cut_point(std::string_view text, std::size_t limit) {
  // The byte at `limit` is read, so `limit` must be below text.size(); add_turn's size check
  // ensures it. For the bytes 61 C3 A9 and limit 2, A9 is a continuation byte, so the cut steps
  // back to 1.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

void ConversationHistory::add_turn(TurnRole role, std::string content) {
  bool truncated = false;
  if (role == TurnRole::Tool && content.size() > config_.max_tool_result_chars) {
    content.resize(history_cut_point(content, config_.max_tool_result_chars));
    content += kTruncationMark;
    truncated = true;
  }
  const std::size_t estimate = history_token_estimate(content);
  turns_.push_back(ConversationTurn{
      role, std::move(content), estimate,
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
      truncated});
}

std::size_t ConversationHistory::total_token_estimate() const {
  std::size_t total = summary_tokens_;
  for (const ConversationTurn& turn : turns_) total += turn.token_estimate;
  return total;
}

bool ConversationHistory::needs_compaction() const {
  return turns_.size() > config_.max_verbatim_turns ||
         total_token_estimate() > config_.max_context_tokens;
}

void ConversationHistory::compact() {
  // A few long turns return here untouched, so needs_compaction can still answer true afterwards.
  if (turns_.size() <= config_.max_verbatim_turns) return;
  std::string folded;
  while (turns_.size() > config_.max_verbatim_turns) {
    const ConversationTurn& oldest = turns_.front();
    if (!folded.empty()) folded += '\n';
    folded += to_string(oldest.role);
    folded += ": ";
    folded += oldest.content;
    // `oldest` refers into the deque, so the pop must follow its last use.
    turns_.pop_front();
  }
  if (summary_)
    *summary_ += '\n' + folded;
  else
    summary_ = std::move(folded);
  summary_tokens_ = history_token_estimate(*summary_);
}

}  // namespace verided::pellix::agents
