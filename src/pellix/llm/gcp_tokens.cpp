#include "pellix/llm/gcp_tokens.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/json/record.hpp"
#include "core/secure_wipe.hpp"
#include "netguard/http_guard.hpp"
#include "pellix/llm/internal/token_exchange.hpp"

namespace verided::pellix::llm::google {

namespace {

namespace json = core::json;
using observability::Level;

constexpr std::string_view kMetadata = "gcp_metadata";
constexpr std::string_view kAuthorizedUser = "gcp_authorized_user";
constexpr std::uint64_t kDefaultLifetime = 3600;

// The replies. The token is moved into a SecretText as soon as it is read.
struct MetadataResp {
  std::string access_token;
  std::optional<std::uint64_t> expires_in;
  ~MetadataResp() { core::secure_wipe(access_token); }
  static constexpr auto json_record() {
    return json::record<MetadataResp>("MetadataResp", json::required("access_token", &MetadataResp::access_token),
                                      json::optional("expires_in", &MetadataResp::expires_in));
  }
};
struct TokenResp {
  std::string access_token;
  std::optional<std::uint64_t> expires_in;
  ~TokenResp() { core::secure_wipe(access_token); }
  static constexpr auto json_record() {
    return json::record<TokenResp>("TokenResp", json::required("access_token", &TokenResp::access_token),
                                   json::optional("expires_in", &TokenResp::expires_in));
  }
};

CredentialError rejected(std::string_view kind, std::string_view code) {
  return CredentialError::rejected(std::string(kind), std::string(code));
}

// The fixed codes of one mint's three failure sites.
struct FailureCodes {
  std::string_view transport, status, unreadable;
};

// One exchange whose 2xx reply is `Reply`: the events, the codes and the lifetime default
// shared by the metadata and authorized-user mints.
template <class Reply>
async::Task<Result<MintedToken, CredentialError>> plain_mint(const TokenStrategy& strategy, std::string_view kind,
                                                            FailureCodes codes, std::optional<http::Request> request) {
  const token::Stopwatch watch;
  const std::string event_start = fmt::format("auth.{}.mint.start", kind);
  const std::string event_ok = fmt::format("auth.{}.mint.ok", kind);
  const std::string event_error = fmt::format("auth.{}.mint.error", kind);
  token::emit(Level::Info, event_start, {{"auth_strategy_kind", std::string(kind)}});
  token::Exchange reply;
  if (request) reply = co_await token::exchange(strategy.transport(), std::move(*request));
  switch (reply.outcome) {
    case token::Exchange::Outcome::Transport:
      token::emit(Level::Error, event_error, {{"auth_strategy_kind", std::string(kind)}, {"latency_ms", watch.latency_ms()}});
      co_return unexpected(rejected(kind, codes.transport));
    case token::Exchange::Outcome::Status:
      token::emit(Level::Error, event_error,
                  {{"auth_strategy_kind", std::string(kind)},
                   {"latency_ms", watch.latency_ms()},
                   {"upstream_status", std::to_string(reply.status)}});
      co_return unexpected(rejected(kind, codes.status));
    case token::Exchange::Outcome::Unreadable: co_return unexpected(rejected(kind, codes.unreadable));
    case token::Exchange::Outcome::Body: break;
  }
  auto parsed = json::read<Reply>(reply.body);
  core::secure_wipe(reply.body);
  if (!parsed) co_return unexpected(rejected(kind, codes.unreadable));
  MintedToken minted{core::SecretText(std::move(parsed->access_token)),
                     token::expires_after(strategy.now(), parsed->expires_in.value_or(kDefaultLifetime))};
  token::emit(Level::Info, event_ok, {{"auth_strategy_kind", std::string(kind)}, {"latency_ms", watch.latency_ms()}});
  co_return minted;
}

std::optional<http::Request> request_to(std::string_view method, std::string_view url) {
  auto parsed = url::Url::parse(url);
  if (!parsed) return std::nullopt;  // a URL the client could not send to: a transport failure
  return http::Request(std::string(method), std::move(*parsed));
}

class GcpMetadata final : public TokenStrategy {
 public:
  GcpMetadata(std::string token_url, TokenTransport transport)
      : TokenStrategy(std::move(transport)), token_url_(std::move(token_url)) {}
  std::string_view auth_strategy_kind() const override { return kMetadata; }

 protected:
  async::Task<Result<MintedToken, CredentialError>> mint() const override {
    auto request = request_to("GET", token_url_);
    if (request) request->headers.add("Metadata-Flavor", "Google");
    co_return co_await plain_mint<MetadataResp>(*this, kMetadata, {"167c372e", "d9996830", "7283d7e7"},
                                                std::move(request));
  }

 private:
  std::string token_url_;
};

class GcpAuthorizedUser final : public TokenStrategy {
 public:
  GcpAuthorizedUser(AuthorizedUser user, TokenTransport transport)
      : TokenStrategy(std::move(transport)), user_(std::move(user)) {}
  std::string_view auth_strategy_kind() const override { return kAuthorizedUser; }

 protected:
  async::Task<Result<MintedToken, CredentialError>> mint() const override {
    auto request = request_to("POST", user_.token_uri);
    if (request) {
      request->headers.add("Content-Type", "application/x-www-form-urlencoded");
      request->body = token::form_body({{"grant_type", "refresh_token"},
                                        {"client_id", user_.client_id},
                                        {"client_secret", user_.client_secret.view()},
                                        {"refresh_token", user_.refresh_token.view()}});
    }
    co_return co_await plain_mint<TokenResp>(*this, kAuthorizedUser, {"493762ec", "a4e868b6", "3c571da5"},
                                             std::move(request));
  }

 private:
  AuthorizedUser user_;
};

}  // namespace

http::HttpClientConfig metadata_client_config() {
  http::HttpClientConfig config;
  config.redirect_policy = netguard::metadata_redirect_policy;
  return config;
}

http::HttpClientConfig guarded_token_client_config() { return netguard::guarded_client_builder(); }

std::shared_ptr<const AuthStrategy> gcp_metadata_auth(std::string token_url) {
  return gcp_metadata_auth(std::move(token_url), TokenTransport{netguard::client_or_default(metadata_client_config())});
}

std::shared_ptr<const AuthStrategy> gcp_metadata_auth(std::string token_url, TokenTransport transport) {
  return std::make_shared<const GcpMetadata>(std::move(token_url), std::move(transport));
}

std::shared_ptr<const AuthStrategy> gcp_authorized_user_auth(AuthorizedUser user) {
  return gcp_authorized_user_auth(std::move(user),
                                  TokenTransport{netguard::client_or_default(guarded_token_client_config())});
}

std::shared_ptr<const AuthStrategy> gcp_authorized_user_auth(AuthorizedUser user, TokenTransport transport) {
  return std::make_shared<const GcpAuthorizedUser>(std::move(user), std::move(transport));
}

}  // namespace verided::pellix::llm::google
