// The two stateful parts of the governance enforcer: the sliding-window rate limiter, one
// window of call timestamps per tenant, caller and tool, and the bounded audit log that
// keeps the most recent decisions. Each has one short lock for its whole state; a call
// never holds both.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json/json.hpp"
#include "core/time.hpp"
#include "mcp/governance_policy.hpp"

namespace verided::mcp {

class GovernanceRateLimiter {
 public:
  GovernanceRateLimiter();

  // Above this many keys, every 256th admission sweeps keys whose windows have emptied.
  static constexpr std::size_t kSweepAboveKeys = 1024;
  static constexpr std::uint64_t kSweepEvery = 256;

  // The limit is the policy's `rate_limit` per 60 s, tightened by a valid
  // metadata.rate_limit envelope; without either the decision passes untouched. Time is
  // the context's timestamp, never the system clock. A refused call is not counted.
  // The window is the context's rate_subject and tool when server code set one.
  GovernanceDecision admit(GovernanceDecision decision, const McpActionContext& context,
                           std::optional<std::uint32_t> policy_rate_limit);
  std::size_t key_count() const;

 private:
  struct Key {
    std::string tenant;
    std::string caller;
    std::string tool;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t seed;
    std::size_t operator()(const Key& key) const noexcept;
  };
  struct Window {
    std::deque<core::UtcNanos> calls;
    std::uint64_t window_seconds = 60;
  };

  void sweep(core::UtcNanos now);

  mutable std::mutex mu_;
  std::unordered_map<Key, Window, KeyHash> windows_;
  std::uint64_t calls_since_sweep_ = 0;
};

struct McpAuditEntry {
  std::string tool_name;
  std::string agent_id;
  std::string decision;
  std::string reason;
  core::UtcTime timestamp;
  std::optional<double> cost_estimate;
  core::json::Json metadata;

  // timestamp with the suffix "Z"; cost_estimate number or null.
  core::json::Json to_json() const;
};

class GovernanceAuditLog {
 public:
  explicit GovernanceAuditLog(std::size_t capacity);

  // Drops the oldest entry when full.
  void record(McpAuditEntry entry);
  // Oldest first.
  std::vector<McpAuditEntry> entries() const;
  std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::deque<McpAuditEntry> entries_;
};

// The audit metadata of one tool call: "args_keys" (the sorted top-level keys of `args`),
// then every key of an object `metadata` copied in over it.
core::json::Json audit_metadata(const McpActionContext& context);

// The UtcTime as nanoseconds since the epoch, for window arithmetic.
core::UtcNanos governance_instant(const core::UtcTime& time);

}  // namespace verided::mcp
