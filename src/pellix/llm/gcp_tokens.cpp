#include "pellix/llm/gcp_tokens.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "crypto/jws.hpp"
#include "pellix/llm/fingerprint.hpp"
#include "core/secure_wipe.hpp"
#include "netguard/http_guard.hpp"
#include "pellix/llm/internal/token_exchange.hpp"

namespace verided::pellix::llm::google {

namespace {

namespace json = core::json;
using observability::Level;

constexpr std::string_view kMetadata = "gcp_metadata";
constexpr std::string_view kAuthorizedUser = "gcp_authorized_user";
constexpr std::string_view kOauth = "gcp_oauth";
constexpr std::int64_t kAssertionLifetime = 3600;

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

// The service-account reply: here the lifetime is required.
struct OauthTokenResp {
  std::string access_token;
  std::uint64_t expires_in = 0;
  ~OauthTokenResp() { core::secure_wipe(access_token); }
  static constexpr auto json_record() {
    using R = OauthTokenResp;
    return json::record<R>("TokenResp", json::required("access_token", &R::access_token),
                           json::required("expires_in", &R::expires_in));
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
                     token::expires_after(strategy.now(), parsed->expires_in.value_or(token::kDefaultLifetime))};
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

std::string base64url(std::string_view bytes) {
  return core::base64::encode(bytes, core::base64::Alphabet::Url, core::base64::Padding::Without);
}

// The two PEM forms of an RSA private key; anything else is not a service-account key.
bool is_rsa_private_pem(std::string_view pem) {
  return pem.find("-----BEGIN RSA PRIVATE KEY-----") != std::string_view::npos ||
         pem.find("-----BEGIN PRIVATE KEY-----") != std::string_view::npos;
}

class GcpOauth final : public TokenStrategy {
 public:
  GcpOauth(ServiceAccountKey key, TokenTransport transport)
      : TokenStrategy(std::move(transport)), key_(std::move(key)) {
    for (const auto& scope : key_.scopes) {
      if (!scope_text_.empty()) scope_text_ += ' ';
      scope_text_ += scope;
    }
    scopes_hash_ = value_fingerprint(scope_text_);
  }
  std::string_view auth_strategy_kind() const override { return kOauth; }

 protected:
  async::Task<Result<MintedToken, CredentialError>> mint() const override {
    const token::Stopwatch watch;
    auto fields = [&](bool latency) {
      std::vector<observability::Field> f{{"auth_strategy_kind", std::string(kOauth)}};
      if (latency) f.push_back({"latency_ms", watch.latency_ms()});
      f.push_back({"scopes_hash", scopes_hash_});
      return f;
    };
    token::emit(Level::Info, "auth.gcp_oauth.mint.start", fields(false));
    const auto since_epoch = now().time_since_epoch();
    if (since_epoch.count() < 0) co_return unexpected(rejected(kOauth, "abe9fbea"));
    const std::int64_t iat = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

    if (!is_rsa_private_pem(key_.private_key.view())) co_return unexpected(rejected(kOauth, "bf0145ab"));
    auto signing_key = crypto::jws::load_private_pem(crypto::jws::Alg::RS256, key_.private_key.view());
    if (!signing_key) co_return unexpected(rejected(kOauth, "bf0145ab"));

    core::SecretText assertion;
    {
      std::string input = base64url(header_json()) + "." + base64url(claims_json(iat));
      auto signature = crypto::jws::sign(crypto::jws::Alg::RS256, {.key = &*signing_key}, input);
      if (!signature) co_return unexpected(rejected(kOauth, "0076bc59"));
      input += '.';
      input += base64url(*signature);
      assertion = core::SecretText(std::move(input));
    }

    auto request = request_to("POST", key_.token_uri);
    token::Exchange reply;
    if (request) {
      request->headers.add("Content-Type", "application/x-www-form-urlencoded");
      request->body = token::form_body(
          {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", assertion.view()}});
      reply = co_await token::exchange(transport(), std::move(*request));
    }
    switch (reply.outcome) {
      case token::Exchange::Outcome::Transport:
        token::emit(Level::Error, "auth.gcp_oauth.mint.error", fields(true));
        co_return unexpected(rejected(kOauth, "048a6182"));
      case token::Exchange::Outcome::Status: {
        auto f = fields(true);
        f.push_back({"upstream_status", std::to_string(reply.status)});
        token::emit(Level::Error, "auth.gcp_oauth.mint.error", std::move(f));
        co_return unexpected(rejected(kOauth, "462d882c"));
      }
      case token::Exchange::Outcome::Unreadable: co_return unexpected(rejected(kOauth, "e7c34e29"));
      case token::Exchange::Outcome::Body: break;
    }
    auto parsed = json::read<OauthTokenResp>(reply.body);
    core::secure_wipe(reply.body);
    if (!parsed) co_return unexpected(rejected(kOauth, "e7c34e29"));
    MintedToken minted{core::SecretText(std::move(parsed->access_token)),
                       token::expires_after(now(), parsed->expires_in)};
    token::emit(Level::Info, "auth.gcp_oauth.mint.ok", fields(true));
    co_return minted;
  }

 private:
  // {"typ":"JWT","alg":"RS256"} with "kid" after "alg" when the key names one.
  std::string header_json() const {
    std::string out = R"({"typ":"JWT","alg":"RS256")";
    if (key_.private_key_id) {
      out += R"(,"kid":)";
      json::write_string(out, *key_.private_key_id);
    }
    out += '}';
    return out;
  }
  std::string claims_json(std::int64_t iat) const {
    std::string out = R"({"iss":)";
    json::write_string(out, key_.client_email);
    out += R"(,"scope":)";
    json::write_string(out, scope_text_);
    out += R"(,"aud":)";
    json::write_string(out, key_.token_uri);
    out += fmt::format(R"(,"exp":{},"iat":{}}})", iat + kAssertionLifetime, iat);
    return out;
  }

  ServiceAccountKey key_;
  std::string scope_text_;
  std::string scopes_hash_;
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

namespace verided::pellix::llm::google {

std::shared_ptr<const AuthStrategy> gcp_oauth_auth(ServiceAccountKey key) {
  return gcp_oauth_auth(std::move(key), TokenTransport{netguard::client_or_default(guarded_token_client_config())});
}

std::shared_ptr<const AuthStrategy> gcp_oauth_auth(ServiceAccountKey key, TokenTransport transport) {
  return std::make_shared<const GcpOauth>(std::move(key), std::move(transport));
}

}  // namespace verided::pellix::llm::google
