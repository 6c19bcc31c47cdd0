/*
 * Hands a stored deployment record out at most once. Each member goes through the lock's with(),
 * whose result is empty when the lock is poisoned, and looks inside that result for whether a
 * record was still there.
 */
#include "pellix/llm/deployment_slot.hpp"

#include <utility>

namespace verided::pellix::llm {

std::string_view to_string(DeploymentTakeError error) {
  switch (error) {
    case DeploymentTakeError::Poisoned:
      return "LlmDeployment lock poisoned";
    case DeploymentTakeError::Consumed:
      break;
  }
  // Placed after the switch so that every path returns a text without needing a default case.
  return "LlmDeployment already consumed by LlmClient.from_deployment()";
}

Result<LlmDeployment, DeploymentTakeError> DeploymentSlot::take() {
  auto taken = record_.with([](std::optional<LlmDeployment>& record) -> std::optional<LlmDeployment> {
    std::optional<LlmDeployment> out = std::move(record);
    // Moving from an optional leaves it engaged with a moved-from value, so without the reset a
    // second take would succeed with a hollow record.
    record.reset();
    return out;
  });
  if (!taken) return unexpected(DeploymentTakeError::Poisoned);
  if (!*taken) return unexpected(DeploymentTakeError::Consumed);
  return std::move(**taken);
}

Result<void, DeploymentTakeError> DeploymentSlot::read(const std::function<void(const LlmDeployment&)>& read) {
  auto present = record_.with([&](std::optional<LlmDeployment>& record) {
    if (!record) return false;
    read(*record);
    return true;
  });
  if (!present) return unexpected(DeploymentTakeError::Poisoned);
  if (!*present) return unexpected(DeploymentTakeError::Consumed);
  return {};
}

bool DeploymentSlot::consumed() {
  auto empty = record_.with([](std::optional<LlmDeployment>& record) { return !record.has_value(); });
  // A poisoned lock yields false here, since nothing is known about the record.
  return empty && *empty;
}

Result<LlmClient, DeploymentTakeError> client_from_slot(DeploymentSlot& slot) {
  auto deployment = slot.take();
  if (!deployment) return unexpected(deployment.error());
  return LlmClient::from_deployment(std::move(*deployment)).exempt_after_surface_check();
}

}  // namespace verided::pellix::llm
