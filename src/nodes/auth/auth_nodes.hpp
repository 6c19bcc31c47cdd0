// The authentication family: JWT, OAuth2 with PKCE, sessions, tokens, credential strength,
// one-time passwords, SSO URLs, the in-process directory, API keys and authentication
// flows. Each factory is the type's catalogue entry; factories and nodes may be used from
// any number of threads at once. Call the registrar from the thread that owns the registry.
#pragma once

#include <memory>

#include "identity/directory.hpp"
#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::auth {

// The directory node works on the identity component's directories.
using identity::DirectoryBackend;
using identity::DirectoryEntry;
using identity::InMemoryDirectory;

std::unique_ptr<workflow::NodeFactory> jwt_auth_factory();
std::unique_ptr<workflow::NodeFactory> oauth2_factory();
std::unique_ptr<workflow::NodeFactory> api_key_auth_factory();
std::unique_ptr<workflow::NodeFactory> mfa_factory();
std::unique_ptr<workflow::NodeFactory> sso_factory();
std::unique_ptr<workflow::NodeFactory> session_manager_factory();
std::unique_ptr<workflow::NodeFactory> token_generation_factory();
std::unique_ptr<workflow::NodeFactory> credential_validator_factory();
std::unique_ptr<workflow::NodeFactory> auth_flow_factory();
std::unique_ptr<workflow::NodeFactory> directory_integration_factory(std::shared_ptr<DirectoryBackend> directory);

// The directory a `DirectoryIntegrationNode` reaches, when it is the in-process one; null
// for any other node. Tests and loaders fill a registry's directory through it.
std::shared_ptr<InMemoryDirectory> node_directory(const workflow::Node& node);

// Files the ten types in catalogue order, the directory node with a new empty
// `InMemoryDirectory`. A refused name keeps the entry filed first; the family goes on.
void register_auth_nodes(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::auth
