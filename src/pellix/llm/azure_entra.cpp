/*
 * Authenticates Azure requests in one of three modes: a fixed API key, a federated workload token
 * exchanged at the login authority, or a managed identity asked of the metadata endpoint. The mode
 * is chosen once, by the caller or from the environment, and azure_entra_auth checks the tenant
 * before building the strategy. With an API key, apply adds the header itself; the two token modes
 * go through TokenStrategy, for which mint obtains a token and its expiry. Secrets read on the way
 * are held in types that wipe them on every return path.
 */
#include "pellix/llm/azure_entra.hpp"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/secure_wipe.hpp"
#include "core/setting_words.hpp"
#include "core/utf8.hpp"
#include "netguard/http_guard.hpp"
#include "pellix/llm/fingerprint.hpp"
#include "pellix/llm/internal/token_exchange.hpp"
#include "url/percent_encoding.hpp"

namespace verided::pellix::llm::azure {

namespace {

namespace json = core::json;
using observability::Level;
using Outcome = token::Exchange::Outcome;

constexpr std::string_view kEntra = "azure_entra";

// The token endpoint's reply. The token is required and a missing lifetime is allowed; the
// destructor wipes whatever token text is still held when parsing or minting ends.
struct EntraTokenResp {
  std::string access_token;
  std::optional<std::uint64_t> expires_in;
  ~EntraTokenResp() { core::secure_wipe(access_token); }
  static constexpr auto json_record() {
    using R = EntraTokenResp;
    return json::record<R>("TokenResp", json::required("access_token", &R::access_token),
                           json::optional("expires_in", &R::expires_in));
  }
};

struct ImdsResp {
  std::string access_token;
  std::optional<json::Json> expires_in;  // the service writes it as a string; any value is read
  ~ImdsResp() { core::secure_wipe(access_token); }
  static constexpr auto json_record() {
    return json::record<ImdsResp>("ImdsResp", json::required("access_token", &ImdsResp::access_token),
                                  json::optional("expires_in", &ImdsResp::expires_in));
  }
};

// A decimal u64 with an optional leading "+" and nothing else.
std::optional<std::uint64_t> decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a further 5
    // gives exactly the largest u64 and passes, while a further 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Turns whatever the service sent into seconds: "86399" and 86399 both give 86399. A missing
// value, a word such as "1h", a negative number or another JSON type falls back to the default
// lifetime, so an odd expiry does not cost a usable token.
std::uint64_t imds_lifetime(const std::optional<json::Json>& expires_in) {
  if (!expires_in) return token::kDefaultLifetime;
  if (expires_in->is_string()) return decimal_u64(expires_in->as_string()).value_or(token::kDefaultLifetime);
  if (const std::int64_t* i = expires_in->if_int(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  if (const std::uint64_t* u = expires_in->if_uint()) return *u;
  return token::kDefaultLifetime;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The 8-4-4-4-12 form: 36 characters with dashes at 8, 13, 18 and 23 and hex digits of either case
// elsewhere. Braces are not accepted.
bool is_guid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // Copying an empty file marks text as failed, not in, so it comes back as empty text and not as
  // a read error. mint_workload relies on this to report an empty token file separately.
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// Owns a reply body that may contain a token, so that each early return of the mint functions
// wipes it.
struct Body {
  std::string text;
  ~Body() { core::secure_wipe(text); }
};

class AzureEntra final : public TokenStrategy {
 public:
  AzureEntra(AzureEntraMode mode, TokenTransport transport) : TokenStrategy(std::move(transport)), mode_(std::move(mode)) {
    if (const auto* w = std::get_if<WorkloadMode>(&mode_)) {
      mode_text_ = "workload";
      tenant_hash_ = value_fingerprint(w->tenant_id);
    } else if (const auto* m = std::get_if<ManagedMode>(&mode_)) {
      mode_text_ = "managed";
      // In managed mode the field holds the fingerprint of the client id, not of a tenant;
      // "<system>" marks the identity used when no client id is given.
      tenant_hash_ = m->client_id ? value_fingerprint(*m->client_id) : "<system>";
    } else {
      mode_text_ = "api_key";
      tenant_hash_ = "<n/a>";
    }
  }

  async::Task<Result<http::Request, CredentialError>> apply(http::Request request) const override {
    const auto* api_key = std::get_if<ApiKeyMode>(&mode_);
    // Only the token modes reach the base class; an API key needs neither a mint nor a cache.
    if (api_key == nullptr) co_return co_await TokenStrategy::apply(std::move(request));
    const std::string_view key = api_key->key.view();
    if (!is_printable_key(key)) co_return unexpected(CredentialError::invalid_api_key(std::string(kEntra), key.size()));
    request.headers.add("api-key", std::string(key));
    co_return request;
  }
  async::Task<Result<void, CredentialError>> invalidate() const override {
    // With an API key there is no cached token to expire, so this succeeds and the next apply
    // sends the same key.
    if (std::holds_alternative<ApiKeyMode>(mode_)) co_return Result<void, CredentialError>{};
    co_return co_await TokenStrategy::invalidate();
  }
  std::string_view auth_strategy_kind() const override { return kEntra; }

 protected:
  // Runs the exchange for the current mode between a start event and an ok or error event with the
  // latency. The events carry the mode and a fingerprint, while the reason for a failure travels
  // only in the returned error.
  async::Task<Result<MintedToken, CredentialError>> mint() const override {
    const token::Stopwatch watch;
    token::emit(Level::Info, "auth.azure_entra.mint.start", fields());
    // The starting value is a refusal, so a mode without a token exchange ends as an error and not
    // as an empty token.
    Result<MintedToken, CredentialError> minted = unexpected(rejected("f70f44be"));
    if (const auto* w = std::get_if<WorkloadMode>(&mode_)) {
      minted = co_await mint_workload(*w);
    } else if (const auto* m = std::get_if<ManagedMode>(&mode_)) {
      minted = co_await mint_managed(*m);
    }
    auto f = fields();
    f.push_back({"latency_ms", watch.latency_ms()});
    token::emit(minted ? Level::Info : Level::Error, minted ? "auth.azure_entra.mint.ok" : "auth.azure_entra.mint.error",
                std::move(f));
    co_return minted;
  }

 private:
  // The codes tell the failing steps apart without quoting a reply or a file. Some steps share
  // one: a URL that does not parse is reported like a transport failure.
  static CredentialError rejected(std::string_view code) {
    return CredentialError::rejected(std::string(kEntra), std::string(code));
  }
  std::vector<observability::Field> fields() const {
    return {{"auth_strategy_kind", std::string(kEntra)}, {"mode", mode_text_}, {"tenant_hash", tenant_hash_}};
  }

  // The mode is taken by value, so the coroutine owns its copy while it is suspended. The token
  // file is read anew on each mint, which lets a replaced file take effect without rebuilding the
  // strategy.
  async::Task<Result<MintedToken, CredentialError>> mint_workload(WorkloadMode mode) const {
    core::SecretText assertion;
    {
      auto text = read_file(mode.federated_token_file);
      if (!text) co_return unexpected(rejected("5aed73f6"));
      core::SecretText whole(std::move(*text));
      if (!core::utf8::is_valid(whole.view())) co_return unexpected(rejected("5aed73f6"));
      const std::string_view trimmed = core::utf8::trim_white_space(whole.view());
      if (trimmed.empty()) co_return unexpected(rejected("78e886ad"));
      // Has to happen inside this block: trimmed points into whole, which is released at the
      // closing brace.
      assertion = core::SecretText(trimmed);
    }
    auto target = url::Url::parse(fmt::format("{}/{}/oauth2/v2.0/token", kLoginAuthority, mode.tenant_id));
    if (!target) co_return unexpected(rejected("173cf99d"));
    http::Request request("POST", std::move(*target));
    request.headers.add("Content-Type", "application/x-www-form-urlencoded");
    request.body = token::form_body({{"grant_type", "client_credentials"},
                                     {"client_id", mode.client_id},
                                     {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
                                     {"client_assertion", assertion.view()},
                                     {"scope", kCognitiveServicesScope}});
    // The assertion is now part of the form body, so this copy is dropped before the wait for the
    // network.
    assertion.clear();
    auto reply = co_await token::exchange(transport(), std::move(request));
    // Takes over the reply text before the outcome is examined, so the refusals below wipe it too.
    Body body{std::move(reply.body)};
    switch (reply.outcome) {
      case Outcome::Transport: co_return unexpected(rejected("173cf99d"));
      case Outcome::Status: co_return unexpected(rejected("1598d8ff"));
      case Outcome::Unreadable: co_return unexpected(rejected("5fcde894"));
      case Outcome::Body: break;
    }
    auto parsed = json::read<EntraTokenResp>(body.text);
    if (!parsed) co_return unexpected(rejected("5fcde894"));
    // The lifetime is counted from the moment the reply has been read, not from when the request
    // was sent.
    co_return MintedToken{core::SecretText(std::move(parsed->access_token)),
                          token::expires_after(now(), parsed->expires_in.value_or(token::kDefaultLifetime))};
  }

  // Asks the metadata endpoint for a token. The call carries no secret: the service knows the
  // machine, and the client id only selects one of its identities.
  async::Task<Result<MintedToken, CredentialError>> mint_managed(ManagedMode mode) const {
    std::string query = token::form_body({{"api-version", "2018-02-01"}, {"resource", kCognitiveServicesScope}});
    // Left out entirely when not set, which asks for the system-assigned identity.
    if (mode.client_id) query += "&" + token::form_body({{"client_id", *mode.client_id}});
    auto target = url::Url::parse(fmt::format("{}?{}", kImdsTokenUrl, query));
    if (!target) co_return unexpected(rejected("c2918aaf"));
    http::Request request("GET", std::move(*target));
    // The metadata service refuses requests without this header.
    request.headers.add("Metadata", "true");
    auto reply = co_await token::exchange(transport(), std::move(request));
    Body body{std::move(reply.body)};
    switch (reply.outcome) {
      case Outcome::Transport: co_return unexpected(rejected("c2918aaf"));
      case Outcome::Status: co_return unexpected(rejected("6dbf01d1"));
      case Outcome::Unreadable: co_return unexpected(rejected("04af8148"));
      case Outcome::Body: break;
    }
    auto parsed = json::read<ImdsResp>(body.text);
    if (!parsed) co_return unexpected(rejected("04af8148"));
    co_return MintedToken{core::SecretText(std::move(parsed->access_token)),
                          token::expires_after(now(), imds_lifetime(parsed->expires_in))};
  }

  AzureEntraMode mode_;
  std::string mode_text_;
  std::string tenant_hash_;
};

// Unset, empty and non-UTF-8 variables all count as absent, so an empty variable does not select a
// mode.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !core::utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

// The managed-identity switch as people write it ("True", " 1", "FALSE"); a word that is
// neither on nor off is refused with the known ones rather than read as off.
constexpr std::string_view kSwitchWords[] = {"1", "true", "0", "false"};

Result<bool, CredentialError> managed_identity_switch(std::string_view value) {
  // The position in kSwitchWords carries the meaning: the first two words mean on, the rest off.
  // "true" is found at 1 and gives true, "0" at 2 gives false; a new word must keep this split.
  if (auto at = core::setting_words::find(value, kSwitchWords)) return *at < 2;
  return unexpected(CredentialError::unsupported_configuration(
      std::string(kEntra), core::setting_words::unknown_word_message("AZURE_USE_MANAGED_IDENTITY", value,
                                                                     "a switch", kSwitchWords)));
}

}  // namespace

// Accepts a GUID or a dotted name of letters, digits and hyphens, up to 253 characters. The id is
// pasted into the token URL, and these rules keep "/", "?" and "#" out, so it stays one path
// segment. "example.org" passes; "a..b" fails at the second dot.
bool is_valid_tenant_id(std::string_view tenant_id) {
  if (is_guid(tenant_id)) return true;
  if (tenant_id.empty() || tenant_id.size() > 253) return false;
  std::size_t label = 0;
  for (char c : tenant_id) {
    if (c == '.') {
      if (label == 0) return false;  // no empty label, so no "." or ".." path segment
      label = 0;
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    ++label;
  }
  // Zero here means the name ended with a dot.
  return label != 0;
}

http::HttpClientConfig entra_client_config(const AzureEntraMode& mode) {
  // Managed mode talks to the metadata endpoint and gets a plain configuration with its own
  // redirect policy; the other modes take the guarded one.
  if (std::holds_alternative<ManagedMode>(mode)) {
    http::HttpClientConfig config;
    config.redirect_policy = netguard::metadata_redirect_policy;
    return config;
  }
  return netguard::guarded_client_builder();
}

Result<std::shared_ptr<const AuthStrategy>, CredentialError> azure_entra_auth(AzureEntraMode mode) {
  // Must be computed before the next line moves mode away.
  http::HttpClientConfig config = entra_client_config(mode);
  return azure_entra_auth(std::move(mode), TokenTransport{netguard::client_or_default(std::move(config))});
}

Result<std::shared_ptr<const AuthStrategy>, CredentialError> azure_entra_auth(AzureEntraMode mode,
                                                                              TokenTransport transport) {
  // The only check of the tenant id before it enters a URL. The error carries its fingerprint, not
  // the id itself.
  if (const auto* w = std::get_if<WorkloadMode>(&mode); w && !is_valid_tenant_id(w->tenant_id)) {
    return unexpected(CredentialError::rejected(std::string(kEntra), value_fingerprint(w->tenant_id)));
  }
  return std::shared_ptr<const AuthStrategy>(std::make_shared<const AzureEntra>(std::move(mode), std::move(transport)));
}

std::shared_ptr<const AuthStrategy> azure_managed_identity(std::optional<std::string> client_id) {
  // Taking the value unchecked is sound because azure_entra_auth refuses only a WorkloadMode.
  return *azure_entra_auth(ManagedMode{std::move(client_id)});
}

// The first match wins: an API key, then a client id, then the managed-identity switch. A client
// id with both token file and tenant selects workload mode; if either is missing it selects the
// managed identity of that id. Token file and tenant without a client id select nothing.
Result<AzureEntraMode, CredentialError> azure_entra_mode_from_env() {
  if (auto key = env_value("AZURE_OPENAI_API_KEY")) return AzureEntraMode(ApiKeyMode{core::SecretText(std::move(*key))});
  auto token_file = env_value("AZURE_FEDERATED_TOKEN_FILE");
  auto tenant = env_value("AZURE_TENANT_ID");
  auto client = env_value("AZURE_CLIENT_ID");
  if (client) {
    if (token_file && tenant) return AzureEntraMode(WorkloadMode{std::move(*tenant), std::move(*client), std::move(*token_file)});
    return AzureEntraMode(ManagedMode{std::move(*client)});
  }
  if (auto managed = env_value("AZURE_USE_MANAGED_IDENTITY")) {
    auto on = managed_identity_switch(*managed);
    if (!on) return unexpected(std::move(on.error()));
    // A switch that is off falls through to the same not-configured error as a missing one.
    if (*on) return AzureEntraMode(ManagedMode{});
  }
  return unexpected(CredentialError::not_configured(std::string(kEntra)));
}

Result<std::shared_ptr<const AuthStrategy>, CredentialError> azure_entra_from_env() {
  auto mode = azure_entra_mode_from_env();
  if (!mode) return unexpected(std::move(mode.error()));
  return azure_entra_auth(std::move(*mode));
}

}  // namespace verided::pellix::llm::azure
