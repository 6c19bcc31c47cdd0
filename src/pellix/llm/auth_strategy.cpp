/*
 * Implements the strategies that hold a fixed credential, or none, and the factories that build
 * them. A factory stores the key without looking at it, so building one cannot report a bad key;
 * the check with is_printable_key runs in apply and ends the call before a header is added. The
 * strategies keep no state that changes after construction, so apply may run for several requests
 * at once.
 */
#include "pellix/llm/auth_strategy.hpp"

#include <memory>

#include "core/secret_text.hpp"

namespace verided::pellix::llm {

namespace {

class StaticNone final : public AuthStrategy {
 public:
  async::Task<Result<http::Request, CredentialError>> apply(http::Request request) const override {
    co_return request;
  }
  std::string_view auth_strategy_kind() const override { return "static_none"; }
};

constexpr std::string_view kind_text(ApiKeyKind kind) {
  switch (kind) {
    case ApiKeyKind::Bearer: return "api_key_bearer";
    case ApiKeyKind::XApiKey: return "api_key_x_api_key";
    case ApiKeyKind::XGoogApiKey: return "api_key_x_goog_api_key";
    case ApiKeyKind::Anthropic: return "api_key_anthropic";
  }
  // Reached only by a value outside the enumerators; the kind is then empty text.
  return {};
}

class ApiKeyAuth final : public AuthStrategy {
 public:
  ApiKeyAuth(ApiKeyKind kind, std::string_view key) : kind_(kind), key_(key) {}

  async::Task<Result<http::Request, CredentialError>> apply(http::Request request) const override {
    // The view points into key_, so each header value below is built as its own string.
    const std::string_view key = key_.view();
    if (!is_printable_key(key)) {
      co_return unexpected(CredentialError::invalid_api_key(std::string(kind_text(kind_)), key.size()));
    }
    switch (kind_) {
      case ApiKeyKind::Bearer: request.headers.add("authorization", "Bearer " + std::string(key)); break;
      case ApiKeyKind::XGoogApiKey: request.headers.add("x-goog-api-key", std::string(key)); break;
      // Both kinds send the same header and differ only in their kind text; the Anthropic kind
      // adds no version header, which is what AnthropicKeyAuth is for.
      case ApiKeyKind::XApiKey:
      case ApiKeyKind::Anthropic: request.headers.add("x-api-key", std::string(key)); break;
    }
    co_return request;
  }
  std::string_view auth_strategy_kind() const override { return kind_text(kind_); }
  std::optional<std::string> api_key() const override {
    // Applies the same test as apply, so a key that apply would refuse is not handed out here
    // either.
    if (!is_printable_key(key_.view())) return std::nullopt;
    return std::string(key_.view());
  }

 private:
  ApiKeyKind kind_;
  const core::SecretText key_;
};

class AnthropicKeyAuth final : public AuthStrategy {
 public:
  AnthropicKeyAuth(std::string_view key, std::string_view version) : key_(key), version_(version) {}

  async::Task<Result<http::Request, CredentialError>> apply(http::Request request) const override {
    const std::string_view key = key_.view();
    if (!is_printable_key(key)) {
      co_return unexpected(CredentialError::invalid_api_key("anthropic_api_key", key.size()));
    }
    request.headers.add("x-api-key", std::string(key));
    request.headers.add("anthropic-version", version_);
    co_return request;
  }
  std::string_view auth_strategy_kind() const override { return "anthropic_api_key"; }
  std::optional<std::string> api_key() const override {
    if (!is_printable_key(key_.view())) return std::nullopt;
    return std::string(key_.view());
  }

 private:
  const core::SecretText key_;
  std::string version_;
};

// "aws_bearer_token": a Bedrock API key sent as a bearer token.
class AwsBearerTokenAuth final : public AuthStrategy {
 public:
  explicit AwsBearerTokenAuth(std::string_view token) : token_(token) {}

  async::Task<Result<http::Request, CredentialError>> apply(http::Request request) const override {
    const std::string_view token = token_.view();
    if (!is_printable_key(token)) co_return unexpected(CredentialError::invalid_api_key("aws_bearer_token", token.size()));
    request.headers.add("authorization", "Bearer " + std::string(token));
    co_return request;
  }
  // api_key is not overridden, so the base answer applies and the token is not offered as an API
  // key.
  std::string_view auth_strategy_kind() const override { return "aws_bearer_token"; }

 private:
  const core::SecretText token_;
};

}  // namespace

// The default suits strategies with nothing cached: it succeeds without doing anything, and the
// next apply sends the same credential.
async::Task<Result<void, CredentialError>> AuthStrategy::invalidate() const { co_return Result<void, CredentialError>{}; }

// Refuses space (0x20), line breaks, DEL (0x7F) and bytes from 0x80 up: "ab\n" fails at 0x0A. An
// empty key passes, because no byte fails the test.
bool is_printable_key(std::string_view key) {
  for (unsigned char c : key) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

std::shared_ptr<const AuthStrategy> static_none_auth() {
  // One instance serves all callers; the language makes the first initialisation of a local static
  // thread-safe.
  static const auto none = std::make_shared<const StaticNone>();
  return none;
}

std::shared_ptr<const AuthStrategy> api_key_auth(ApiKeyKind kind, std::string_view key) {
  return std::make_shared<const ApiKeyAuth>(kind, key);
}

std::shared_ptr<const AuthStrategy> anthropic_key_auth(std::string_view key, std::string_view version) {
  return std::make_shared<const AnthropicKeyAuth>(key, version);
}

std::shared_ptr<const AuthStrategy> aws_bearer_token_auth(std::string_view token) {
  return std::make_shared<const AwsBearerTokenAuth>(token);
}

}  // namespace verided::pellix::llm
