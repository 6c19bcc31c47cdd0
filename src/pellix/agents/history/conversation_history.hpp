// ConversationHistory: a bounded conversation history for planning-layer agents. Recent turns
// stay verbatim, long tool results are cut when they are added, and the oldest turns fold
// into a running plain-text summary without any LLM call. Token counts are estimates (bytes
// divided by 4), not measurements.
//
// A plain value with no lock of its own: one thread at a time, or the owner's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "core/time.hpp"
#include "pellix/agents/decisions/orchestration_decision.hpp"

namespace verided::pellix::agents {

struct HistoryConfig {
  std::size_t max_verbatim_turns = 50;
  std::size_t max_context_tokens = 100000;
  std::size_t max_tool_result_chars = 10000;  // bytes of the UTF-8 text
  std::size_t summary_target_tokens = 2000;   // kept for callers; folding does not read it
};

struct ConversationTurn {
  TurnRole role = TurnRole::User;
  std::string content;  // as stored, possibly cut
  std::size_t token_estimate = 0;
  core::UtcNanos timestamp{};
  bool truncated = false;
};

class ConversationHistory {
 public:
  explicit ConversationHistory(HistoryConfig config = {}) : config_(config) {}

  // Appends a turn stamped now. Only a tool result longer than `max_tool_result_chars` bytes
  // is cut: to at most that many bytes, ending on a character boundary, followed by
  // "... [truncated]".
  void add_turn(TurnRole role, std::string content);

  std::size_t total_token_estimate() const;
  // More turns than `max_verbatim_turns`, or an estimate above `max_context_tokens`.
  bool needs_compaction() const;
  // Folds the oldest turns into the summary until `max_verbatim_turns` remain; each folded
  // turn becomes the line "{role}: {content}". Token counts play no part.
  void compact();

  std::size_t len() const { return turns_.size(); }
  const std::deque<ConversationTurn>& turns() const { return turns_; }
  const std::optional<std::string>& summary() const { return summary_; }
  std::size_t summary_token_estimate() const { return summary_tokens_; }
  const HistoryConfig& config() const { return config_; }

 private:
  HistoryConfig config_;
  std::deque<ConversationTurn> turns_;
  std::optional<std::string> summary_;
  std::size_t summary_tokens_ = 0;
};

}  // namespace verided::pellix::agents
