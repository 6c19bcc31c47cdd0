// The credential strategy of a deployment: what signs each outgoing request. This header
// holds the interface and the key-holding strategies (no credential, an API key in one of
// four header forms, the Anthropic key with its API version, the Bedrock bearer token).
// Credential headers are appended: a header of the same name already on the request stays. Keys
// live in storage sized to the text and overwritten with zeros when released; a key is
// never part of an error, only its length.
//
// Strategies are immutable and shared by reference count between a deployment and every
// request in flight; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "core/result.hpp"
#include "http/message.hpp"
#include "pellix/llm/credential_error.hpp"

namespace verided::pellix::llm {

class AuthStrategy {
 public:
  virtual ~AuthStrategy() = default;
  // The request with the credential added, or why it cannot be.
  virtual async::Task<Result<http::Request, CredentialError>> apply(http::Request request) const = 0;
  virtual std::string_view auth_strategy_kind() const = 0;
  // Makes the next apply obtain a fresh credential where the strategy can: a cached token
  // is marked expired; nothing happens for a strategy without one. Fails (Expired) for a
  // strategy whose credentials it cannot renew itself.
  virtual async::Task<Result<void, CredentialError>> invalidate() const;
  // A copy of the API key the strategy holds, when it holds one of printable ASCII.
  virtual std::optional<std::string> api_key() const { return std::nullopt; }
};

// Which header an API key goes into.
enum class ApiKeyKind : std::uint8_t {
  Bearer = 0,      // "api_key_bearer": authorization: Bearer <key>
  XApiKey = 1,     // "api_key_x_api_key": x-api-key
  XGoogApiKey = 2, // "api_key_x_goog_api_key": x-goog-api-key
  Anthropic = 3,   // "api_key_anthropic": x-api-key
};

// "static_none": requests go out unchanged.
std::shared_ptr<const AuthStrategy> static_none_auth();
// The key is kept as given (an empty key included); it is checked when applied.
std::shared_ptr<const AuthStrategy> api_key_auth(ApiKeyKind kind, std::string_view key);
// "anthropic_api_key": x-api-key and anthropic-version.
std::shared_ptr<const AuthStrategy> anthropic_key_auth(std::string_view key, std::string_view version);
// "aws_bearer_token": authorization: Bearer <token>, checked like a key when applied.
std::shared_ptr<const AuthStrategy> aws_bearer_token_auth(std::string_view token);

// Whether every byte lies in 0x21..0x7E, as a header value that cannot be split or
// smuggled must.
bool is_printable_key(std::string_view key);

}  // namespace verided::pellix::llm
