// Memory recall before an agent's first request. An agent may carry a recall hook; the
// recall step asks it for what is relevant to the run's input and turns the admitted items
// into a block put in front of the system prompt. Recall is required by default: a hook
// that fails for any reason except "no memory policy is configured" holds the run, which
// then ends with a configuration error and sends nothing. No partial block is ever used.
//
// The step takes no lock; the hook is shared and must allow concurrent recalls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/llm/agent_error.hpp"
#include "pellix/memory/engine_errors.hpp"

namespace verided::pellix::agents {

class Agent;

// One recalled item, written "{first}/{second}" in the block.
struct RecalledItem {
  std::string first;
  std::string second;
  friend bool operator==(const RecalledItem&, const RecalledItem&) = default;
};

struct Recall {
  std::vector<RecalledItem> items;
  // How many items, from the front, are admitted into the prompt.
  std::size_t admitted = 0;
  // The hook's own working data; the recall step releases it unread.
  std::array<std::vector<std::string>, 3> working_data;
};

// Nothing recalled, or a recall.
using RecallOutcome = std::optional<Recall>;

// A failed memory operation behind a recall, with its fixed text.
struct MemoryOperationError {
  enum class Kind : std::uint8_t {
    Store,                  // store_kind
    BackendFailed,          // detail
    CommitAckUnavailable,   // detail
    NotBound,
    NoVisibleRecord,
    RevisionNotVisible,
    DurabilityUnavailable,
    LifetimeUndetermined,   // detail
  };
  Kind kind = Kind::NoVisibleRecord;
  memory::MemoryScopeErrorKind store_kind = memory::MemoryScopeErrorKind::StorageUnavailable;
  std::string detail;

  std::string to_string() const;
};

// The recall hook's failure. Only PolicyMissing lets the run go on (without memory).
struct RecallHookError {
  struct PolicyMissing {};
  struct SelectionNotDiscover {};
  struct MaterializationNotMaterialize {};
  struct ScopeMismatch {};
  std::variant<PolicyMissing, memory::FineRankError, SelectionNotDiscover, MaterializationNotMaterialize,
               ScopeMismatch, memory::MemoryHostErrorKind, MemoryOperationError>
      kind;

  bool policy_missing() const { return std::holds_alternative<PolicyMissing>(kind); }
  // "memory recall requires a configured memory policy", the embedding, host-authority or
  // operation error's own text, or the fixed text of a binding fault.
  std::string to_string() const;
};

// The agent's recall hook: what is relevant to the query, for this agent.
class MemoryRecallHook {
 public:
  virtual ~MemoryRecallHook() = default;
  virtual async::Task<Result<RecallOutcome, RecallHookError>> recall(const Agent& agent, std::string query) const = 0;
};

// "[Recalled memory: a/b, c/d]" over the admitted items; none when nothing was recalled
// or nothing is admitted.
std::optional<std::string> render_recall(const RecallOutcome& outcome);

// The recall step: none without a hook or on a missing policy; the block; or, on any
// other hook failure, the configuration error "memory recall refused; holding the run
// (§C02 required-by-default): {error}".
// REQUIRES: `agent` outlives the task.
async::Task<Result<std::optional<std::string>, llm::AgentError>> recall_memory_block(const Agent& agent,
                                                                                     std::string input);

}  // namespace verided::pellix::agents
