// RuntimeConfig and ExecuteOpts: the engine's configuration and the options of one run.
// A Runtime takes its own copy of the configuration at construction and never changes it.
// Plain values; safe to copy and to read from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "infra/stores/idempotency_key.hpp"
#include "core/result.hpp"

namespace verided::engine {

using Duration = std::chrono::nanoseconds;

// How level execution treats a node whose required inputs are missing.
enum class ConditionalExecution { SkipBranches, EvaluateAll };

// When checkpoints are written.
enum class CheckpointPolicy { Never, PerLevel, PerNode };

// The largest permit count a semaphore can hold.
inline constexpr std::uint64_t kMaxPermits = (std::uint64_t{1} << 61) - 1;

struct RuntimeConfig {
  bool debug = false;
  // Node permits shared by every run of the runtime.
  std::size_t max_concurrent_nodes = 4;
  bool enable_cycles = false;
  ConditionalExecution conditional_execution = ConditionalExecution::SkipBranches;
  std::optional<Duration> node_timeout;
  // Per-node limits; an entry wins over node_timeout.
  std::map<std::string, Duration, std::less<>> node_timeouts;
  // Whole-run limit, used only when max_workflow_duration is absent.
  std::optional<Duration> workflow_timeout;
  std::optional<Duration> max_workflow_duration;
  std::optional<std::size_t> max_nodes_per_workflow;
  // Run permits; absent means unlimited.
  std::optional<std::size_t> max_concurrent_workflows;
  CheckpointPolicy checkpoint_policy = CheckpointPolicy::Never;
  infra::idempotency::IdempotencyKeyStrategy idempotency_strategy;
  std::set<std::string, std::less<>> idempotency_exempt_node_types;
  bool reject_unknown_inputs = true;
  bool purge_checkpoint_on_cancel = true;
  bool redact_dead_letters = true;

  // The defaults; max_concurrent_nodes is the processor count (4 when it reads 0).
  static RuntimeConfig defaults();
};

// The per-run options. A soft limit of zero counts as absent.
struct ExecuteOpts {
  std::optional<Duration> soft_time_limit;
  // Hard limit of the whole run, measured from the request.
  std::optional<Duration> time_limit;
  // The caller is a node of this same runtime that holds a node permit and waits for the
  // run: the run's nodes take turns on that one permit instead of the runtime's, so that
  // a nested run can never wait for a permit its own caller holds. Such a run takes no run
  // permit either: it counts as part of its caller's run.
  bool on_callers_permit = false;
  // The caller has already held the run's inputs to the workflow's first nodes (a nested run,
  // whose node's own inputs were checked against them): the run does not check them again.
  bool inputs_checked = false;
};

// Why a configuration cannot build a Runtime.
struct ConfigError {
  std::string message;
};

// Refuses permit counts a semaphore cannot hold and zero counts that would make every run
// wait forever.
Result<void, ConfigError> validate(const RuntimeConfig& config);

}  // namespace verided::engine
