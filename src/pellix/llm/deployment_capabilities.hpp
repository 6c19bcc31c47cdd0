// The optional features each deployment preset supports, by preset name alone (exact,
// case-sensitive): tool calls, vision input, batch requests, prompt caching and audio.
// An unknown or future preset name supports none. Whether one model of the deployment can
// use a feature is left to the caller. Pure; any thread.
#pragma once

#include <string_view>

#include "pellix/llm/deployment.hpp"

namespace verided::pellix::llm {

struct DeploymentCapabilities {
  bool tools = false;
  bool vision = false;
  bool batch = false;
  bool caching = false;
  bool audio = false;
  friend bool operator==(const DeploymentCapabilities&, const DeploymentCapabilities&) = default;
};

DeploymentCapabilities capabilities_of_preset(std::string_view preset_name);
inline DeploymentCapabilities supports(const LlmDeployment& deployment) {
  return capabilities_of_preset(deployment.preset_name);
}

}  // namespace verided::pellix::llm
