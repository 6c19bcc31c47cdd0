// The token services of LlmProviderFake (see llm_provider_fake.hpp).
#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "crypto/jws.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/sigv4_reference.hpp"
#include "url/percent_encoding.hpp"

namespace verided::testing {

namespace {

using core::json::Json;
using core::json::JsonObject;

// Indexed by the numeric value of TokenService, so the order must match the enumerators:
// "metadata" is GoogleMetadata at 0 and "bedrock" is BedrockInvoke at 7. Adding or moving an
// enumerator means changing this list and kTokenServiceCount with it.
constexpr std::string_view kServiceNames[kTokenServiceCount] = {
    "metadata", "google", "sts", "impersonation", "subject", "entra", "imds", "bedrock"};

// None converts to 8, which equals kTokenServiceCount and so lies one past the end of
// kServiceNames, knobs_ and issued_. Pass only a real service to the methods that index with this.
std::size_t index_of(TokenService service) { return static_cast<std::size_t>(service); }

ServerReply token_json(int status, std::string body) {
  return ServerReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// The pairs of an application/x-www-form-urlencoded body, decoded.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Each turn takes the text up to the next '&'. "a=1&b" gives ("a", "1") and then ("b", "");
  // without a further '&' the rest becomes the item and body is emptied, which ends the loop. A
  // trailing '&' adds no pair.
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view item = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    const std::size_t eq = item.find('=');
    // The split on '&' and '=' comes before decoding, so an encoded "%26" or "%3D" inside a value
    // cannot break the pair apart.
    pairs.emplace_back(url::form_decode(item.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : url::form_decode(item.substr(eq + 1)));
  }
  return pairs;
}

// The first pair wins when a name is repeated. A missing field and an empty one both give "", so
// callers cannot tell them apart.
std::string form_value(const ServerRequest& request, std::string_view name) {
  for (const auto& [n, v] : form_pairs(request.body))
    if (n == name) return v;
  return {};
}

// Why a JWT-bearer assertion is refused: its form, its RS256 signature under the key, or
// its claims' lifetime.
std::optional<std::string> assertion_refusal(std::string_view assertion, const std::string& public_pem) {
  // The first and last dots bound the three segments. With a single dot both searches find the
  // same position, which is refused as having too few segments.
  const std::size_t first = assertion.find('.');
  const std::size_t second = assertion.rfind('.');
  if (first == std::string_view::npos || first == second) return "not a JWS";
  auto header = crypto::jws::base64url_decode(assertion.substr(0, first));
  auto claims = crypto::jws::base64url_decode(assertion.substr(first + 1, second - first - 1));
  auto signature = crypto::jws::base64url_decode(assertion.substr(second + 1));
  if (!header || !claims || !signature) return "not base64url";
  auto header_json = core::json::parse(*header);
  if (!header_json || !header_json->is_object() || !header_json->find("alg") ||
      header_json->find("alg")->as_string() != "RS256")
    return "not RS256";
  // The signature covers the encoded header and claims with the dot between them, exactly as sent,
  // so the check takes the text before the second dot and not the decoded parts. Both an empty
  // result and a false one count as a bad signature.
  auto verified = crypto::jws::verify_with_text_key(crypto::jws::Alg::RS256, public_pem,
                                                     assertion.substr(0, second), *signature);
  if (!verified || !*verified) return "bad signature";
  auto claims_json = core::json::parse(*claims);
  if (!claims_json || !claims_json->is_object()) return "claims not an object";
  const Json* iat = claims_json->find("iat");
  const Json* exp = claims_json->find("exp");
  // Only the distance between the two claims is checked, not the current time: iat 1000 with exp
  // 4600 passes, exp 4601 does not. Both must be integers.
  if (!iat || !exp || !iat->if_int() || !exp->if_int() || *exp->if_int() - *iat->if_int() != 3600)
    return "lifetime is not 3600 s";
  return std::nullopt;
}

}  // namespace

TokenService token_service_of(std::string_view method, std::string_view target) {
  // Drops the query, so "/metadata/identity/oauth2/token?resource=x" still matches the exact
  // comparison below. Without a '?' the whole target is kept.
  const std::string_view path = target.substr(0, target.find('?'));
  if (method == "GET" && path == "/computeMetadata/v1/instance/service-accounts/default/token")
    return TokenService::GoogleMetadata;
  if (method == "POST" && path == "/token") return TokenService::GoogleToken;
  if (method == "POST" && path == "/v1/token") return TokenService::StsExchange;
  if (method == "POST" && path.ends_with(":generateAccessToken")) return TokenService::Impersonation;
  // A prefix match, unlike the exact paths above: "/subject-token/a" reaches this service too.
  if (method == "GET" && path.starts_with("/subject-token")) return TokenService::SubjectToken;
  if (method == "POST" && path.ends_with("/oauth2/v2.0/token")) return TokenService::EntraToken;
  if (method == "GET" && path == "/metadata/identity/oauth2/token") return TokenService::AzureImds;
  if (method == "POST" && path.starts_with("/model/")) return TokenService::BedrockInvoke;
  return TokenService::None;
}

// Pure formatting that does not look at the issue counter, so a test can name a token before it is
// issued.
std::string LlmProviderFake::issued_token(TokenService service, int n) {
  return fmt::format("{}-token-{}", kServiceNames[index_of(service)], n);
}

void LlmProviderFake::expect(TokenExpectations expectations) {
  std::lock_guard lock(mutex_);
  expectations_ = std::move(expectations);
}

void LlmProviderFake::set_knobs(TokenService service, TokenServiceKnobs knobs) {
  std::lock_guard lock(mutex_);
  // Replaces the whole set: a field the caller leaves out goes back to its default, such as status
  // 200 or a lifetime of 3600. The count of issued tokens is kept.
  knobs_[index_of(service)] = std::move(knobs);
}

int LlmProviderFake::issued(TokenService service) const {
  std::lock_guard lock(mutex_);
  return issued_[index_of(service)];
}

std::vector<ServerRequest> LlmProviderFake::requests_to(TokenService service) const {
  std::lock_guard lock(mutex_);
  std::vector<ServerRequest> out;
  // Classifies the kept requests again by method and target, and returns copies so the caller can
  // read them after the lock is released.
  for (const auto& r : seen_)
    if (token_service_of(r.method, r.target) == service) out.push_back(r);
  return out;
}

// Returns the text for the "error" field of the reply, or nothing when the request is accepted.
// The caller must already hold mutex_, since this reads expectations_ and issued_ without locking.
std::optional<std::string> LlmProviderFake::token_request_refusal(TokenService service,
                                                                  const ServerRequest& request) const {
  const TokenExpectations& e = expectations_;
  // An empty expectation accepts whatever was sent, even a missing field. Once a value is
  // expected, a missing field reads as "" and is refused.
  auto differs = [](const std::string& expected, const std::string& got) { return !expected.empty() && expected != got; };
  switch (service) {
    case TokenService::GoogleMetadata:
      if (request.header("metadata-flavor") != "Google") return "missing Metadata-Flavor";
      return std::nullopt;
    case TokenService::AzureImds:
      if (request.header("metadata") != "true") return "missing Metadata";
      return std::nullopt;
    case TokenService::GoogleToken: {
      const std::string grant = form_value(request, "grant_type");
      if (grant == "refresh_token") {
        if (differs(e.client_secret, form_value(request, "client_secret")) ||
            differs(e.refresh_token, form_value(request, "refresh_token")))
          return "invalid_grant";
        return std::nullopt;
      }
      if (grant == "urn:ietf:params:oauth:grant-type:jwt-bearer") {
        // Without a public key the assertion is not looked at, so its form and lifetime go
        // unchecked as well.
        if (e.rs256_public_pem.empty()) return std::nullopt;
        return assertion_refusal(form_value(request, "assertion"), e.rs256_public_pem);
      }
      return "unsupported_grant_type";
    }
    case TokenService::StsExchange:
      if (form_value(request, "grant_type") != "urn:ietf:params:oauth:grant-type:token-exchange") return "grant";
      if (differs(e.subject_token, form_value(request, "subject_token"))) return "invalid subject token";
      return std::nullopt;
    case TokenService::Impersonation: {
      // Only the newest exchanged token is accepted: after two exchanges the header must be
      // "Bearer sts-token-2", and "sts-token-1" is refused. This ties the impersonation step to
      // the exchange that precedes it.
      const int sts = issued_[index_of(TokenService::StsExchange)];
      if (request.header("authorization") != "Bearer " + issued_token(TokenService::StsExchange, sts))
        return "not the exchanged token";
      return std::nullopt;
    }
    case TokenService::EntraToken:
      if (form_value(request, "grant_type") != "client_credentials") return "grant";
      if (differs(e.federated_token, form_value(request, "client_assertion"))) return "invalid assertion";
      return std::nullopt;
    case TokenService::BedrockInvoke: {
      SigV4Received received{request.method, request.target, request.headers, request.body};
      return sigv4_refusal(received,
                           SigV4Secret{e.aws_access_key_id, e.aws_secret_access_key, e.aws_region, e.aws_service});
    }
    case TokenService::SubjectToken:
    case TokenService::None: return std::nullopt;
  }
  return std::nullopt;
}

// The checks run in a fixed order: a status knob outside 2xx wins without looking at the
// credentials, then a refusal, then a replacement body, then the generated reply. Only the last
// two raise the issue counter, so failed calls leave the token numbers unchanged.
ServerReply LlmProviderFake::answer_token_service(TokenService service, const ServerRequest& request) {
  const TokenServiceKnobs& knobs = knobs_[index_of(service)];
  ServerReply reply;
  if (knobs.status < 200 || knobs.status > 299) {
    reply = token_json(knobs.status, R"({"error":"scripted_failure"})");
  } else if (auto refusal = token_request_refusal(service, request)) {
    reply = token_json(service == TokenService::BedrockInvoke ? 403 : 401,
                       Json(JsonObject{{"error", Json(*refusal)}}).dump());
  } else if (knobs.body) {
    // Counts as an issue although the body may hold no token, so a generated reply after one
    // replaced body carries "-token-2".
    ++issued_[index_of(service)];
    reply = token_json(knobs.status, *knobs.body);
  } else {
    // Incremented before use, so the first token is number 1 and the counter equals the number of
    // the latest token.
    const std::string token = issued_token(service, ++issued_[index_of(service)]);
    JsonObject body;
    switch (service) {
      case TokenService::SubjectToken: reply = ServerReply{knobs.status, {{"Content-Type", "text/plain"}}, token};
        break;
      case TokenService::Impersonation:
        // The expiry is a fixed far date, so the expires_in knob has no effect on this service.
        body = {{"accessToken", Json(token)}, {"expireTime", Json("2099-01-01T00:00:00Z")}};
        break;
      // The token number is used up but not sent, which makes issued() the count of accepted
      // invocations.
      case TokenService::BedrockInvoke: body = {{"ok", Json(true)}}; break;
      default:
        body = {{"access_token", Json(token)}, {"token_type", Json("Bearer")}};
        if (knobs.expires_in) {
          // The instance metadata service writes its lifetime as a string.
          body.insert("expires_in", service == TokenService::AzureImds ? Json(std::to_string(*knobs.expires_in))
                                                                         : Json(*knobs.expires_in));
        }
    }
    // The subject token reply is plain text and was built in the switch; without this condition an
    // empty JSON object would overwrite it.
    if (service != TokenService::SubjectToken) reply = token_json(knobs.status, Json(std::move(body)).dump());
  }
  // Set last because the branches above assign the whole reply; refusals and scripted failures are
  // delayed as well.
  reply.delay = knobs.latency;
  return reply;
}

}  // namespace verided::testing
