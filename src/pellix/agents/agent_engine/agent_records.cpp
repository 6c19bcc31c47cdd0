/*
 * Picks an agent's model name, the configured one first and the process environment second.
 */
#include "pellix/agents/agent_engine/agent_records.hpp"

#include <cstdlib>

#include "core/utf8.hpp"

namespace verided::pellix::agents {

Result<std::string, AgentError> AgentConfig::resolve_model() const {
  if (model && !model->empty()) return *model;
  const char* value = std::getenv(model_env_var.c_str());
  // The null test comes first because an unset variable gives no text to validate.
  if (value == nullptr || !core::utf8::is_valid(value)) {
    return unexpected(
        AgentError::configuration("model not configured: set " + model_env_var + " in .env or provide config.model"));
  }
  return std::string(value);
}

}  // namespace verided::pellix::agents
