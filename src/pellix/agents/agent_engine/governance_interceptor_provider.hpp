// The interceptor provider of a governed agent builder: each specification is governed
// under the role address its own metadata carries ("role_address"), by one governance
// engine shared by every agent the builder makes. A specification without a usable
// address is refused, so a governed builder never makes an ungoverned agent.
//
// Thread safety: holds only the shared engine; any thread.
#pragma once

#include <memory>

#include "governance/engine.hpp"
#include "pellix/agents/agent_engine/agent_builder.hpp"

namespace verided::pellix::agents {

class GovernanceInterceptorProvider final : public InterceptorProvider {
 public:
  explicit GovernanceInterceptorProvider(std::shared_ptr<::verided::governance::GovernanceEngine> engine)
      : engine_(std::move(engine)) {}

  // A GovernanceInterceptor for the metadata's "role_address" string trimmed of white
  // space; a configuration error naming the spec when the key is missing, not a string
  // or blank.
  Result<executor::InterceptorHandle, AgentError> interceptor_for(const l3::AgentSpec& spec) const override;

 private:
  std::shared_ptr<::verided::governance::GovernanceEngine> engine_;
};

}  // namespace verided::pellix::agents
