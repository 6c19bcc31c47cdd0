/*
 * Reads an agent id from call parameters: a top-level string wins, while a missing or non-string
 * one falls through to "metadata".
 */
#include "core/caller_agent_id.hpp"

namespace verided::core {

std::optional<std::string> caller_agent_id_from_params(const json::Json& params) {
  if (const json::Json* id = params.find("agent_id"); id != nullptr && id->is_string()) return id->as_string();
  if (const json::Json* metadata = params.find("metadata")) {
    if (const json::Json* id = metadata->find("agent_id"); id != nullptr && id->is_string()) return id->as_string();
  }
  return std::nullopt;
}

}  // namespace verided::core
