#include "pellix/llm/gcp_workload_identity.hpp"

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/secure_wipe.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "netguard/http_guard.hpp"
#include "pellix/llm/internal/token_exchange.hpp"

namespace verided::pellix::llm::google {

namespace {

namespace json = core::json;
using observability::Level;
using Outcome = token::Exchange::Outcome;

constexpr std::string_view kKind = "gcp_workload_identity";

struct StsResp {
  std::string access_token;
  std::optional<std::uint64_t> expires_in;
  ~StsResp() { core::secure_wipe(access_token); }
  static constexpr auto json_record() {
    return json::record<StsResp>("StsResp", json::required("access_token", &StsResp::access_token),
                                 json::optional("expires_in", &StsResp::expires_in));
  }
};

struct ImpResp {
  std::string accessToken;  // NOLINT: the member's wire name
  std::optional<std::string> expireTime;  // NOLINT
  ~ImpResp() { core::secure_wipe(accessToken); }
  static constexpr auto json_record() {
    return json::record<ImpResp>("ImpResp", json::required("accessToken", &ImpResp::accessToken),
                                 json::optional("expireTime", &ImpResp::expireTime));
  }
};

CredentialError refused(std::string_view code) { return CredentialError::rejected(std::string(kKind), std::string(code)); }

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// A header value that cannot be sent as it is: a control character other than tab.
bool sendable_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

struct Texts {
  std::string text;
  ~Texts() { core::secure_wipe(text); }
};

class GcpWorkloadIdentity final : public TokenStrategy {
 public:
  GcpWorkloadIdentity(ExternalAccount account, TokenTransport transport)
      : TokenStrategy(std::move(transport)), account_(std::move(account)) {
    for (const auto& scope : account_.scopes) {
      if (!scope_text_.empty()) scope_text_ += ' ';
      scope_text_ += scope;
    }
  }
  std::string_view auth_strategy_kind() const override { return kKind; }

 protected:
  async::Task<Result<MintedToken, CredentialError>> mint() const override {
    const token::Stopwatch watch;
    token::emit(Level::Info, "auth.gcp_workload_identity.mint.start", {{"auth_strategy_kind", std::string(kKind)}});
    auto minted = co_await exchange_subject_token();
    token::emit(minted ? Level::Info : Level::Error,
                minted ? "auth.gcp_workload_identity.mint.ok" : "auth.gcp_workload_identity.mint.error",
                {{"auth_strategy_kind", std::string(kKind)}, {"latency_ms", watch.latency_ms()}});
    co_return minted;
  }

 private:
  // The subject token's source text: the file as read, or the URL reply body.
  async::Task<Result<core::SecretText, CredentialError>> source_text() const {
    if (const auto* file = std::get_if<SubjectTokenFile>(&account_.source)) {
      // A small local file read in place, on this task.
      auto text = read_file(file->path);
      if (!text) co_return unexpected(refused("840f8e13"));
      core::SecretText secret(std::move(*text));
      if (!core::utf8::is_valid(secret.view())) co_return unexpected(refused("840f8e13"));
      co_return secret;
    }
    const auto& source = std::get<SubjectTokenUrl>(account_.source);
    auto target = url::Url::parse(source.url);
    if (!target) co_return unexpected(refused("851d0733"));
    http::Request request("GET", std::move(*target));
    for (const auto& [name, value] : source.headers) {
      if (!http::is_token(name) || !sendable_value(value)) co_return unexpected(refused("851d0733"));
      request.headers.add(name, value);
    }
    auto reply = co_await token::exchange(transport(), std::move(request));
    Texts body{std::move(reply.body)};
    switch (reply.outcome) {
      case Outcome::Transport: co_return unexpected(refused("851d0733"));
      case Outcome::Status: co_return unexpected(refused("96771f3d"));
      case Outcome::Unreadable: co_return unexpected(refused("402a4772"));
      case Outcome::Body: break;
    }
    if (!core::utf8::is_valid(body.text)) co_return unexpected(refused("402a4772"));
    co_return core::SecretText(std::move(body.text));
  }

  async::Task<Result<MintedToken, CredentialError>> exchange_subject_token() const {
    core::SecretText subject;
    {
      auto text = co_await source_text();
      if (!text) co_return unexpected(std::move(text.error()));
      auto extracted = read_subject_token(text->view(), account_.format);
      if (!extracted) co_return unexpected(std::move(extracted.error()));
      subject = core::SecretText(std::move(*extracted));
    }

    auto sts_url = url::Url::parse(account_.token_url);
    if (!sts_url) co_return unexpected(refused("6672808f"));
    http::Request exchange("POST", std::move(*sts_url));
    exchange.headers.add("Content-Type", "application/x-www-form-urlencoded");
    exchange.body = token::form_body({{"grant_type", "urn:ietf:params:oauth:grant-type:token-exchange"},
                                      {"requested_token_type", "urn:ietf:params:oauth:token-type:access_token"},
                                      {"audience", account_.audience},
                                      {"scope", scope_text_},
                                      {"subject_token", subject.view()},
                                      {"subject_token_type", account_.subject_token_type}});
    subject.clear();
    auto reply = co_await token::exchange(transport(), std::move(exchange));
    Texts body{std::move(reply.body)};
    switch (reply.outcome) {
      case Outcome::Transport: co_return unexpected(refused("6672808f"));
      case Outcome::Status: co_return unexpected(refused("2ca878b1"));
      case Outcome::Unreadable: co_return unexpected(refused("23bb851a"));
      case Outcome::Body: break;
    }
    auto sts = json::read<StsResp>(body.text);
    if (!sts) co_return unexpected(refused("23bb851a"));
    core::SecretText exchanged(std::move(sts->access_token));
    if (!account_.service_account_impersonation_url) {
      co_return MintedToken{std::move(exchanged),
                            token::expires_after(now(), sts->expires_in.value_or(token::kDefaultLifetime))};
    }
    co_return co_await impersonate(std::move(exchanged));
  }

  async::Task<Result<MintedToken, CredentialError>> impersonate(core::SecretText exchanged) const {
    auto target = url::Url::parse(*account_.service_account_impersonation_url);
    if (!target || !sendable_value(exchanged.view())) co_return unexpected(refused("9a1ae357"));
    http::Request request("POST", std::move(*target));
    request.headers.add("Authorization", "Bearer " + std::string(exchanged.view()));
    exchanged.clear();
    request.headers.add("Content-Type", "application/json");
    std::string scopes;
    for (const auto& scope : account_.scopes) {
      scopes += scopes.empty() ? "" : ",";
      json::write_string(scopes, scope);
    }
    request.body = R"({"lifetime":"3600s","scope":[)" + scopes + "]}";
    auto reply = co_await token::exchange(transport(), std::move(request));
    Texts body{std::move(reply.body)};
    switch (reply.outcome) {
      case Outcome::Transport: co_return unexpected(refused("9a1ae357"));
      case Outcome::Status: co_return unexpected(refused("00d98509"));
      case Outcome::Unreadable: co_return unexpected(refused("092538d2"));
      case Outcome::Body: break;
    }
    auto imp = json::read<ImpResp>(body.text);
    if (!imp) co_return unexpected(refused("092538d2"));
    co_return MintedToken{core::SecretText(std::move(imp->accessToken)), expiry_of(imp->expireTime)};
  }

  // The instant of expireTime in whole seconds when it reads as RFC 3339 and lies after the
  // epoch; otherwise an hour from now. An instant past the clock's range is held at its end.
  WallTime expiry_of(const std::optional<std::string>& expire_time) const {
    if (expire_time) {
      auto at = core::parse_rfc3339(*expire_time, core::LeapSecond::LastInstantOfMinute, core::OutOfRange::Clamp);
      if (at && at->time_since_epoch().count() > 0) {
        const auto seconds = std::chrono::floor<std::chrono::seconds>(core::saturate_to_clock(*at));
        return std::chrono::time_point_cast<WallTime::duration>(seconds);
      }
    }
    return token::expires_after(now(), token::kDefaultLifetime);
  }

  ExternalAccount account_;
  std::string scope_text_;
};

}  // namespace

http::HttpClientConfig workload_identity_client_config() { return netguard::redirect_guarded_client_builder(); }

std::shared_ptr<const AuthStrategy> gcp_workload_identity_auth(ExternalAccount account) {
  return gcp_workload_identity_auth(std::move(account),
                                    TokenTransport{netguard::client_or_default(workload_identity_client_config())});
}

std::shared_ptr<const AuthStrategy> gcp_workload_identity_auth(ExternalAccount account, TokenTransport transport) {
  return std::make_shared<const GcpWorkloadIdentity>(std::move(account), std::move(transport));
}

}  // namespace verided::pellix::llm::google
