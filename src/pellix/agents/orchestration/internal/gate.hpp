// The one question every orchestrating object asks before it runs anything: may an LLM
// call go out under this target (its own name, or the orchestrator's fixed text)?
#pragma once

#include <optional>
#include <string_view>

#include "async/task.hpp"
#include "pellix/executor/outbound_effect.hpp"

namespace verided::pellix::agents::orchestration::internal {

// None when allowed (always without an interceptor); else the refusal or the
// interceptor's own error. `target` outlives the task, which callers await at once.
async::Task<std::optional<llm::AgentError>> refusal_of_llm_call(executor::InterceptorHandle interceptor,
                                                                std::string_view target);

}  // namespace verided::pellix::agents::orchestration::internal
