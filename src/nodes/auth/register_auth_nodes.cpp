#include "nodes/auth/auth_nodes.hpp"

namespace verided::nodes::auth {

void register_auth_nodes(workflow::NodeRegistry& registry) {
  // Catalogue order. A refused name keeps the entry filed first; the family goes on.
  (void)registry.register_factory(jwt_auth_factory());
  (void)registry.register_factory(oauth2_factory());
  (void)registry.register_factory(api_key_auth_factory());
  (void)registry.register_factory(mfa_factory());
  (void)registry.register_factory(sso_factory());
  (void)registry.register_factory(session_manager_factory());
  (void)registry.register_factory(token_generation_factory());
  (void)registry.register_factory(credential_validator_factory());
  (void)registry.register_factory(auth_flow_factory());
  // One directory per registry, shared by every directory node this registry makes.
  (void)registry.register_factory(directory_integration_factory(std::make_shared<InMemoryDirectory>()));
}

}  // namespace verided::nodes::auth
