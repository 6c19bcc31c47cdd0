// DesignedAgentSpec: the agent a design ends in, either matched to a registered agent or
// newly designed by the model, and its record form as the designer's reply is read.
//
// A plain value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace verided::pellix::agents {

struct DesignedAgentSpec {
  std::string name;
  std::string description;
  std::vector<std::string> capabilities;
  std::vector<std::string> tool_ids;
  std::optional<std::string> system_prompt;
  bool is_novel = false;  // designed by the model rather than matched to a registered agent

  // The design reply: the four lists and texts required, the prompt and the novelty flag
  // optional (absent: none, false), other members skipped, a member given twice refused.
  static constexpr auto json_record() {
    namespace json = core::json;
    return json::record<DesignedAgentSpec>(
        "DesignedAgentSpec", json::required("name", &DesignedAgentSpec::name),
        json::required("description", &DesignedAgentSpec::description),
        json::required("capabilities", &DesignedAgentSpec::capabilities),
        json::required("tool_ids", &DesignedAgentSpec::tool_ids),
        json::optional("system_prompt", &DesignedAgentSpec::system_prompt),
        json::optional("is_novel", &DesignedAgentSpec::is_novel));
  }

  friend bool operator==(const DesignedAgentSpec&, const DesignedAgentSpec&) = default;
};

}  // namespace verided::pellix::agents
