// The OAuth 2.1 client of the MCP bindings (authorization code with PKCE, state check,
// redemption, refresh, the token cache and revocation) and its two record classes. The
// library client does every request, on the OAuth2 area's shared runtime with the
// interpreter lock released. No secret (client secret, verifier, tokens) shows in a
// representation or an error text.
#pragma once

#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "core/secret_text.hpp"
#include "mcp/oauth2.hpp"

namespace verided::py::mcp_bindings {

struct PyOAuth2Client {
  std::shared_ptr<::verided::mcp::OAuth2Client> client;
  std::shared_ptr<::verided::async::Runtime> runtime;
  std::string token_endpoint;  // as given, for the representation
};

struct PyOAuth2AuthRequest {
  std::string authorization_url;
  core::SecretText verifier;
  std::string state;
};

struct PyOAuth2TokenResponse {
  ::verided::mcp::OAuth2TokenResponse record;
};

}  // namespace verided::py::mcp_bindings

VERIDED_PY_CLASS(verided::py::mcp_bindings::PyOAuth2Client);
VERIDED_PY_CLASS(verided::py::mcp_bindings::PyOAuth2AuthRequest);
VERIDED_PY_CLASS(verided::py::mcp_bindings::PyOAuth2TokenResponse);
