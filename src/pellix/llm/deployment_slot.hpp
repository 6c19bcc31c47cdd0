// DeploymentSlot: a deployment record held for one client to take, once. The Python
// deployment handle keeps its record in one; building a client from it takes the record
// out, after which the handle is consumed and has nothing to show.
//
// Thread safety: every member may be called from any thread; the record sits behind a
// lock that a failed holder poisons.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "pellix/llm/deployment.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::pellix::llm {

enum class DeploymentTakeError {
  Poisoned,  // "LlmDeployment lock poisoned"
  Consumed,  // "LlmDeployment already consumed by LlmClient.from_deployment()"
};

std::string_view to_string(DeploymentTakeError error);

class DeploymentSlot {
 public:
  explicit DeploymentSlot(LlmDeployment deployment) : record_(std::optional<LlmDeployment>(std::move(deployment))) {}

  // The record, leaving the slot empty for good.
  Result<LlmDeployment, DeploymentTakeError> take();
  // Runs `read` on the record under the lock: Consumed once it was taken.
  Result<void, DeploymentTakeError> read(const std::function<void(const LlmDeployment&)>& read);
  bool consumed();

 private:
  core::PoisonMutex<std::optional<LlmDeployment>> record_;
};

// The client of a surface that enforced the governance posture itself: the slot's record
// taken out, built into a client (LlmClient::from_deployment) and exempted from the
// per-request gate (exempt_after_surface_check). A failure leaves the slot as it was.
Result<LlmClient, DeploymentTakeError> client_from_slot(DeploymentSlot& slot);

}  // namespace verided::pellix::llm
