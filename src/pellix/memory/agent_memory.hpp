// AgentMemory: an agent's working memory, a key-value store of workflow values under text
// keys (compared byte for byte). Backends: NoopMemory (keeps nothing), SessionMemory (one
// agent's conversation, behind a plain lock) and SharedMemory (several agents of one
// orchestration, behind a fair reader-writer lock). No backend limits size or count or
// expires entries; none applies a governance check (a governed caller decides before it
// stores).
//
// Thread safety: every backend may be used by several tasks and threads at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "pellix/llm/agent_error.hpp"

namespace verided::pellix::memory {

using llm::AgentError;

class AgentMemory {
 public:
  virtual ~AgentMemory() = default;

  // Sets the key to the value (taking it over), replacing any previous value.
  virtual async::Task<Result<void, AgentError>> store(std::string key, core::Value value) = 0;
  // A copy of the value under the key; none when the key is absent (not an error). Copies
  // share the text and byte buffers of the stored value.
  virtual async::Task<Result<std::optional<core::Value>, AgentError>> recall(std::string key) = 0;
  // Removes the key if present; removing an absent key succeeds.
  virtual async::Task<Result<void, AgentError>> remove(std::string key) = 0;
  // Every key, in no defined order.
  virtual async::Task<Result<std::vector<std::string>, AgentError>> keys() = 0;
  // Removes every entry.
  virtual async::Task<Result<void, AgentError>> clear() = 0;
};

}  // namespace verided::pellix::memory
