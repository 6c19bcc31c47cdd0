/*
 * Adds to per-agent counters held in a sharded map and copies them into plain snapshots. The
 * recording methods all pass through one helper, which finds or creates the agent's counters and
 * applies the additions as a group. Reading walks the map agent by agent, so figures for different
 * agents may stem from different moments.
 */
#include "pellix/observability/metrics_collector.hpp"

namespace verided::pellix::observability {

// Its callers are all in this source file, so the template can be defined here and not in the
// header.
template <class F>
void MetricsCollector::with_counters(std::string_view agent, F&& f) {
  // The additions run under the shard's lock, so a snapshot never sees half of them.
  agents_.upsert(agent, [&](std::shared_ptr<Counters>& slot) {
    // A slot new to the map holds a null pointer. Counters are made on first use, so an agent
    // appears in snapshots from its first record of any kind.
    if (!slot) slot = std::make_shared<Counters>();
    // Keep this work short, since it delays other users of the same shard.
    f(*slot);
  });
}

void MetricsCollector::record_latency(std::string_view agent, std::chrono::nanoseconds duration) {
  // Truncates towards zero: 1,999,999 ns counts as 1 ms, and 999,999 ns adds 0 ms but still counts
  // as a call.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  with_counters(agent, [&](Counters& c) {
    // Relaxed order is enough because the shard's lock, not the atomics, keeps the two additions
    // together.
    c.calls.fetch_add(1, std::memory_order_relaxed);
    // A negative duration adds 0; cast to unsigned it would add a number near 2^64.
    c.latency_ms.fetch_add(ms < 0 ? 0 : static_cast<std::uint64_t>(ms), std::memory_order_relaxed);
  });
}

void MetricsCollector::record_latency_ms(std::string_view agent, std::uint64_t duration_ms) {
  with_counters(agent, [&](Counters& c) {
    c.calls.fetch_add(1, std::memory_order_relaxed);
    c.latency_ms.fetch_add(duration_ms, std::memory_order_relaxed);
  });
}

void MetricsCollector::record_tokens(std::string_view agent, std::uint64_t input_tokens, std::uint64_t output_tokens) {
  with_counters(agent, [&](Counters& c) {
    c.input_tokens.fetch_add(input_tokens, std::memory_order_relaxed);
    c.output_tokens.fetch_add(output_tokens, std::memory_order_relaxed);
  });
}

void MetricsCollector::record_error(std::string_view agent) {
  with_counters(agent, [](Counters& c) { c.errors.fetch_add(1, std::memory_order_relaxed); });
}

void MetricsCollector::record_tool_call(std::string_view agent) {
  with_counters(agent, [](Counters& c) { c.tool_calls.fetch_add(1, std::memory_order_relaxed); });
}

std::unordered_map<std::string, AgentMetricsSnapshot> MetricsCollector::snapshot() const {
  std::unordered_map<std::string, AgentMetricsSnapshot> out;
  auto scan = agents_.scan([](const std::string& name, const std::shared_ptr<Counters>& c) {
    AgentMetricsSnapshot s;
    s.total_calls = c->calls.load(std::memory_order_relaxed);
    s.total_latency_ms = c->latency_ms.load(std::memory_order_relaxed);
    // An agent with only tokens, errors or tool calls has no calls, and 0.0 avoids dividing by
    // zero. The casts keep the fraction: 25 ms over 2 calls gives 12.5, where integer division
    // would give 12.
    s.avg_latency_ms =
        s.total_calls == 0 ? 0.0 : static_cast<double>(s.total_latency_ms) / static_cast<double>(s.total_calls);
    s.total_input_tokens = c->input_tokens.load(std::memory_order_relaxed);
    s.total_output_tokens = c->output_tokens.load(std::memory_order_relaxed);
    s.error_count = c->errors.load(std::memory_order_relaxed);
    s.tool_calls = c->tool_calls.load(std::memory_order_relaxed);
    // The optional is filled for every agent, so none is skipped; the name is copied, leaving the
    // result independent of the map.
    return std::optional<std::pair<std::string, AgentMetricsSnapshot>>(std::in_place, name, s);
  });
  while (auto item = scan.next()) out.insert(std::move(*item));
  return out;
}

}  // namespace verided::pellix::observability
