// MetricsCollector: per-agent execution counters (calls and their latency, tokens, errors,
// tool calls) in memory, in a sharded map. Any thread may record and read at once; a
// snapshot is consistent per agent, not across agents.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/sharded_map.hpp"

namespace verided::pellix::observability {

struct AgentMetricsSnapshot {
  std::uint64_t total_calls = 0;
  std::uint64_t total_latency_ms = 0;
  double avg_latency_ms = 0;  // 0.0 without calls
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t error_count = 0;
  std::uint64_t tool_calls = 0;
  friend bool operator==(const AgentMetricsSnapshot&, const AgentMetricsSnapshot&) = default;
};

class MetricsCollector {
 public:
  // One call; the duration counts in whole milliseconds (truncated).
  void record_latency(std::string_view agent, std::chrono::nanoseconds duration);
  // One call lasting `duration_ms` whole milliseconds; the sum wraps at 64 bits.
  void record_latency_ms(std::string_view agent, std::uint64_t duration_ms);
  // Additions wrap at 64 bits.
  void record_tokens(std::string_view agent, std::uint64_t input_tokens, std::uint64_t output_tokens);
  void record_error(std::string_view agent);
  void record_tool_call(std::string_view agent);
  std::unordered_map<std::string, AgentMetricsSnapshot> snapshot() const;
  void reset() { agents_.clear(); }

 private:
  struct Counters {
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> latency_ms{0};
    std::atomic<std::uint64_t> input_tokens{0};
    std::atomic<std::uint64_t> output_tokens{0};
    std::atomic<std::uint64_t> errors{0};
    std::atomic<std::uint64_t> tool_calls{0};
  };
  template <class F>
  void with_counters(std::string_view agent, F&& f);

  core::ShardedMap<std::shared_ptr<Counters>> agents_;
};

}  // namespace verided::pellix::observability
