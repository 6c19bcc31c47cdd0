/*
 * Derives a governance interceptor from the role address in a specification's metadata, or returns
 * a configuration error that tells the caller how to supply one.
 */
#include "pellix/agents/agent_engine/governance_interceptor_provider.hpp"

#include <string>

#include "core/utf8.hpp"
#include "pellix/agents/agent_engine/governance_interceptor.hpp"

namespace verided::pellix::agents {

namespace {

std::string missing_role_address_message(const l3::AgentSpec& spec) {
  return "AgentSpec '" + spec.spec_id +
         "' carries no 'role_address' metadata, so no governed interceptor can be derived for it. Governance is "
         "scoped PER SPEC: construct the spec with `AgentSpec(..., metadata={\"role_address\": \"<D/T/R "
         "address>\"})`, or build an ungoverned agent by omitting the `governance` argument to "
         "LlmAgentBuilder(...).";
}

}  // namespace

Result<executor::InterceptorHandle, AgentError> GovernanceInterceptorProvider::interceptor_for(
    const l3::AgentSpec& spec) const {
  const auto found = spec.metadata.find("role_address");
  // The type is tested before the value is read as a string, so a number under this key ends in
  // the error below.
  if (found != spec.metadata.end() && found->second.is_string()) {
    std::string_view address = core::utf8::trim_white_space(found->second.as_string());
    // Trimming yields a view, so it is copied into a string the interceptor owns. An address of
    // only spaces trims to empty and falls through to the error.
    if (!address.empty()) return std::make_shared<const GovernanceInterceptor>(engine_, std::string(address));
  }
  return unexpected(AgentError::configuration(missing_role_address_message(spec)));
}

}  // namespace verided::pellix::agents
