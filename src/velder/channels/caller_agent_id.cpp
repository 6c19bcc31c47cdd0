/*
 * Tries the top-level agent_id first and then metadata; a non-string value lets the search go on,
 * while a string, even an empty one, ends it.
 */
#include "velder/channels/caller_agent_id.hpp"

namespace verided::velder {

std::optional<std::string> caller_agent_id_from_params(const core::json::Json& params) {
  if (const core::json::Json* id = params.find("agent_id"); id != nullptr && id->is_string()) return id->as_string();
  if (const core::json::Json* metadata = params.find("metadata")) {
    if (const core::json::Json* id = metadata->find("agent_id"); id != nullptr && id->is_string()) return id->as_string();
  }
  return std::nullopt;
}

}  // namespace verided::velder
