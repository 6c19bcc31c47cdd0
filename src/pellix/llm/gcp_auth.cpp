#include "pellix/llm/gcp_auth.hpp"

#include <utility>
#include <variant>

#include "core/overloaded.hpp"
#include "pellix/llm/gcp_tokens.hpp"
#include "pellix/llm/gcp_workload_identity.hpp"

namespace verided::pellix::llm::google {

std::shared_ptr<const AuthStrategy> auth_for(Credentials credentials) {
  return std::visit(core::Overloaded{
                        [](ServiceAccountKey& key) { return gcp_oauth_auth(std::move(key)); },
                        [](AuthorizedUser& user) { return gcp_authorized_user_auth(std::move(user)); },
                        [](ExternalAccount& account) { return gcp_workload_identity_auth(std::move(account)); },
                        [](MetadataServer&) { return gcp_metadata_auth(); },
                    },
                    credentials);
}

Result<std::shared_ptr<const AuthStrategy>, CredentialError> gcp_auth_from_json(std::string_view bytes) {
  auto credentials = read_credential_file(bytes);
  if (!credentials) return unexpected(std::move(credentials.error()));
  return auth_for(std::move(*credentials));
}

Result<std::shared_ptr<const AuthStrategy>, CredentialError> gcp_auth_from_env() {
  auto credentials = credentials_from_env();
  if (!credentials) return unexpected(std::move(credentials.error()));
  return auth_for(std::move(*credentials));
}

}  // namespace verided::pellix::llm::google
