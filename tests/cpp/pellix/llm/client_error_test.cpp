// The client's error texts are its interface: every variant's message, the Python family
// it is raised as, and that no key, token or URL query reaches a message.
#include "pellix/llm/client_error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pellix/llm/deployment/endpoint.hpp"
#include "pellix/llm/fingerprint.hpp"

namespace verided::pellix::llm {
namespace {

using E = LlmClientError;

// Each error is built through its factory and compared as a whole string, so changing a single
// character of a message fails here. The request_timeout, http and model_id_rejected errors are
// not in this table; the tests below check their texts.
TEST(LlmClientError, EveryVariantRendersItsMessage) {
  // The non-finite values come from numeric_limits because their rendering is part of the message:
  // NaN must appear as "NaN", not the "nan" printf would give, while the infinities appear as
  // "inf" and "-inf" with the sign kept.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    LlmClientError error;
    std::string message;
  };
  const Case cases[] = {
      {E::api_error(400, "Anthropic", "bad request"), "API error from Anthropic: 400 - bad request"},
      {E::missing_api_key("OpenAI"), "missing API key for provider: OpenAI"},
      {E::invalid_request_api_key(41), "per-request api_key contains a control character or non-ASCII byte (len=41)"},
      {E::unsupported_provider("foo-1"), "unsupported provider for model: foo-1"},
      {E::unsupported_content("Anthropic", "audio"),
       "provider Anthropic cannot send audio content; the request was not sent"},
      {E::deserialization("missing choices[0] in OpenAI response"),
       "deserialization error: missing choices[0] in OpenAI response"},
      {E::no_keys_configured(), "no API keys configured; set OPENAI_API_KEY, ANTHROPIC_API_KEY, or GOOGLE_API_KEY"},
      {E::ssrf_blocked("URL points to private network"), "SSRF blocked: URL points to private network"},
      {E::ungoverned_egress("refused\nsecond line"), "refused\nsecond line"},
      {E::non_finite_sampling("temperature", nan), "sampling field 'temperature' must be finite, got NaN"},
      {E::non_finite_sampling("presence_penalty", inf), "sampling field 'presence_penalty' must be finite, got inf"},
      {E::non_finite_sampling("frequency_penalty", -inf), "sampling field 'frequency_penalty' must be finite, got -inf"},
      {E::retries_exhausted(4, "HTTP 503"), "retries exhausted after 4 attempts: HTTP 503"},
      {E::preset_missing_model("bedrock_claude"),
       "deployment preset 'bedrock_claude' requires a model id but none was set"},
      {E::auth(CredentialError::not_configured("gcp_adc")), "auth error: auth strategy 'gcp_adc' has no credential configured"},
      {E::bedrock_preset(PresetError{CredentialError::region_not_allowed("mars-1")}),
       "bedrock preset error: region not in allowlist: mars-1"},
      {E::bedrock_preset(PresetError{EndpointError::Loopback}),
       "bedrock preset error: endpoint targets a loopback address"},
      {E::from_env(FromEnvError::of(FromEnvError::Kind::MissingEnvVar, "AWS_REGION")),
       "from_env error: required environment variable 'AWS_REGION' is not set or empty"},
  };
  // EXPECT rather than ASSERT, so one wrong message does not hide the results of the cases after
  // it.
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.message);
  // Pins the length on its own. If the factory text and the table entry were edited together the
  // loop would still pass, but this line would fail unless the new text also had 80 characters.
  EXPECT_EQ(E::no_keys_configured().to_string().size(), 80u);
}

// Only the opening and the closing advice are pinned. The words between "60s." and "raise it with"
// may change without failing, but the cap, both setting names and the last transport error must
// stay.
TEST(LlmClientError, RequestTimeoutNamesTheLocalDeadlineAndTheLanguage) {
  const std::string text = E::request_timeout(4, 60.0, "operation timed out").to_string();
  EXPECT_TRUE(text.starts_with("request timed out after 4 attempt(s); each attempt was capped at this client's "
                               "per-request timeout of 60s."))
      << text;
  EXPECT_NE(text.find("raise it with LlmClient(timeout_secs=...), and set max_retries to bound the attempts. Last transport "
                      "error: operation timed out"),
            std::string::npos)
      << text;
  // Whole seconds are shown without a fraction and others keep it: 60.0 gives "60s" above, 2.5
  // gives "2.5s" here.
  EXPECT_NE(E::request_timeout(1, 2.5, "x").to_string().find("timeout of 2.5s."), std::string::npos);
}

// Checks which Python exception family each error maps to. The two transport errors are built the
// same way and differ in Kind, so they show that an http error takes its class from the kind it
// wraps: Timeout becomes LlmTimeoutError, Io falls back to LlmError.
TEST(LlmClientError, PythonFamilyFollowsTheVariant) {
  const http::HttpError timeout(http::HttpError::Kind::Timeout, "operation timed out");
  const http::HttpError reset(http::HttpError::Kind::Io, "connection reset");
  // Some rows are easy to get wrong. Running out of retries counts as a timeout whatever the last
  // failure was, a refused egress is a ValueError, and an auth error wrapping a CredentialError is
  // the plain LlmError; LlmAuthError is expected here for the two missing-key errors.
  const std::pair<LlmClientError, LlmErrorClass> cases[] = {
      {E::api_error(500, "OpenAI", "x"), LlmErrorClass::LlmApiError},
      {E::missing_api_key("OpenAI"), LlmErrorClass::LlmAuthError},
      {E::no_keys_configured(), LlmErrorClass::LlmAuthError},
      {E::unsupported_provider("m"), LlmErrorClass::LlmProviderError},
      {E::retries_exhausted(1, "x"), LlmErrorClass::LlmTimeoutError},
      {E::request_timeout(1, 1, "x"), LlmErrorClass::LlmTimeoutError},
      {E::http(timeout), LlmErrorClass::LlmTimeoutError},
      {E::http(reset), LlmErrorClass::LlmError},
      {E::ungoverned_egress("x"), LlmErrorClass::ValueError},
      {E::deserialization("x"), LlmErrorClass::LlmError},
      {E::auth(CredentialError::expired()), LlmErrorClass::LlmError},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(error.python_class(), expected) << error.to_string();
  // is_timeout() is narrower than the Python class. A request_timeout is raised as
  // LlmTimeoutError, yet is_timeout() is false for it and true for the wrapped transport timeout,
  // so neither check can stand in for the other.
  EXPECT_TRUE(E::http(timeout).is_timeout());
  EXPECT_FALSE(E::http(reset).is_timeout());
  EXPECT_FALSE(E::request_timeout(1, 1, "x").is_timeout());
}

// Plants one recognisable secret in every input and searches the rendered text for it. A new error
// that carries caller-supplied text belongs in this test.
TEST(LlmClientError, SecretsNeverReachTheMessage) {
  constexpr std::string_view kSecret = "sk-LIVE-7f3a9c";
  // The pieces below are joined with operator+, which takes a std::string here, while the
  // string_view serves the searches.
  const std::string secret(kSecret);
  // A transport error naming the URL it failed on, with a key in the query and in the user
  // information.
  const http::HttpError error(http::HttpError::Kind::Connect,
                              "error sending request for url (https://user:" + secret +
                                  "@generativelanguage.example/v1beta/models/m:generateContent?key=" + secret + ")",
                              {"connect to https://api.example/v1?api_key=" + secret + " failed"});
  // The secret sits in three places: the URL's user information, its key parameter, and an api_key
  // parameter in the extra text passed as the last argument. Any of them surviving in the message
  // fails the search below.
  const std::string http_text = E::http(error).to_string();
  EXPECT_EQ(http_text.find(kSecret), std::string::npos) << http_text;
  // Guards against removing too much: the host and path must survive for diagnosis, with the user
  // information replaced by "***". The expected text stops before the query, so how the query is
  // masked is left open.
  EXPECT_NE(http_text.find("https://***@generativelanguage.example/v1beta/models/m:generateContent"), std::string::npos)
      << http_text;

  // The secret is kept out in different ways. The two api_key errors receive only its length, 14.
  // The model ids are refused once for the "/../" segment and once for the trailing space, and are
  // named by fingerprint. FromEnvError::of prints its detail as given, so the caller must
  // fingerprint the value first. The credential type contains capitals, so a placeholder replaces
  // it.
  const LlmClientError carried[] = {
      E::invalid_request_api_key(secret.size()),
      E::auth(CredentialError::invalid_api_key("api_key_bearer", secret.size())),
      E::model_id_rejected(validate_model_id(secret + "/../x").error()),
      E::model_id_rejected(validate_model_id(secret + " ").error()),
      E::from_env(FromEnvError::of(FromEnvError::Kind::ApiKeyEnvUnset, value_fingerprint(secret))),
      E::auth(CredentialError::unsupported_credential_type(secret, "gcp_adc")),
  };
  for (const auto& e : carried) EXPECT_EQ(e.to_string().find(kSecret), std::string::npos) << e.to_string();
}

// An id is spliced into a URL path, so validation limits its characters, its length and its path
// segments. The accepted list covers dots, colons, slashes, "@" and underscores. "a..b" passes
// because the two dots are not a whole segment between slashes.
TEST(ModelIdCheck, AcceptsSpliceSafeIdsAndNamesRefusalsByFingerprint) {
  for (std::string_view ok : {"gpt-4o", "anthropic.claude-3-5-sonnet-20240620-v1:0", "models/gemini-1.5@001",
                              "a..b", "publishers/google/models/x_y"}) {
    EXPECT_TRUE(validate_model_id(ok)) << ok;
  }
  // The longest accepted id. One character more is refused in the table below, so the limit is
  // pinned from both sides.
  EXPECT_TRUE(validate_model_id(std::string(256, 'a')));
  struct Case {
    std::string id;
    std::string message;
  };
  // Empty, overlong and badly spelt ids share the charset message; 257 letters "a" fail by length
  // alone. Expected fingerprints mostly come from value_fingerprint itself, so these rows prove
  // which value is hashed, while the Fingerprint test pins the hash.
  const Case cases[] = {
      {"", "value failed splice-safety charset check (len=0, fp=84222325)"},
      {std::string(257, 'a'), "value failed splice-safety charset check (len=257, fp=" +
                                  value_fingerprint(std::string(257, 'a')) + ")"},
      {"gpt 4", "value failed splice-safety charset check (len=5, fp=" + value_fingerprint("gpt 4") + ")"},
      {"m?key=1", "value failed splice-safety charset check (len=7, fp=" + value_fingerprint("m?key=1") + ")"},
      {"../etc", "value contains a '..' path-traversal segment (len=6, fp=" + value_fingerprint("../etc") + ")"},
      {"a/..", "value contains a '..' path-traversal segment (len=4, fp=" + value_fingerprint("a/..") + ")"},
  };
  for (const auto& c : cases) {
    auto r = validate_model_id(c.id);
    // Must be an ASSERT: error() on the next line is only meaningful when validation failed.
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().to_string(), c.message);
  }
  // The client error puts its own prefix before the validator's text and leaves that text
  // unchanged, so length and fingerprint still describe the original id "x/../y".
  EXPECT_EQ(E::model_id_rejected(validate_model_id("x/../y").error()).to_string(),
            "model id rejected before URL path splice: value contains a '..' path-traversal segment (len=6, fp=" +
                value_fingerprint("x/../y") + ")");
}

// The digits are written out because other tests build expectations with the function itself. The
// empty model id and the empty credential type cases also hold 84222325 as a literal, so changing
// the hash means changing those too.
TEST(Fingerprint, IsTheLowHalfOfFnv1a) {
  EXPECT_EQ(value_fingerprint(""), "84222325");
  EXPECT_EQ(value_fingerprint("a"), "8601ec8c");  // FNV-1a 64 of "a" is af63dc4c8601ec8c
}

TEST(CredentialErrors, MessagesAndShownTypes) {
  using C = CredentialError;
  // The expected texts are std::string because some are joined at run time; a string_view would
  // dangle once the temporary was gone. A credential type in lower case with underscores is shown
  // as given, but capitals, a hyphen or an empty value turn it into a "<non-canonical:...>"
  // placeholder holding its fingerprint.
  const std::pair<CredentialError, std::string> cases[] = {
      {C::not_configured("gcp_oauth"), "auth strategy 'gcp_oauth' has no credential configured"},
      {C::rejected("gcp_workload_identity", "2e189190"),
       "auth strategy 'gcp_workload_identity' rejected by upstream (fingerprint: 2e189190)"},
      {C::expired(), "auth credential expired; refresh required"},
      {C::invalid_region_format("US_EAST"), "invalid AWS region format: US_EAST"},
      {C::region_required("aws_sigv4"), "auth strategy 'aws_sigv4' requires a region; set AWS_REGION"},
      {C::unsupported_credential_type("impersonated_service_account", "gcp_adc"),
       "unsupported GCP credential type 'impersonated_service_account' for strategy 'gcp_adc'"},
      {C::unsupported_credential_type("Service-Account", "gcp_adc"),
       "unsupported GCP credential type '<non-canonical:" + value_fingerprint("Service-Account") +
           ">' for strategy 'gcp_adc'"},
      {C::unsupported_credential_type("", "gcp_adc"),
       "unsupported GCP credential type '<non-canonical:84222325>' for strategy 'gcp_adc'"},
      {C::unsupported_configuration("gcp_workload_identity", "executable credential source not supported"),
       "auth strategy 'gcp_workload_identity' unsupported configuration: executable credential source not supported"},
      {C::invalid_api_key("anthropic_api_key", 3),
       "auth strategy 'anthropic_api_key' api_key contains a control character or non-ASCII byte (len=3)"},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(error.to_string(), message);
  // Length alone also makes a type non-canonical: 65 lower-case letters are replaced although each
  // character is allowed. detail() already holds the placeholder, so code reading it directly does
  // not get the raw value either.
  EXPECT_EQ(C::unsupported_credential_type(std::string(65, 'a'), "gcp_adc").detail(),
            "<non-canonical:" + value_fingerprint(std::string(65, 'a')) + ">");
}

// The guard reports refusals as text, and rejection_kind() turns that text into an enum by
// keyword. Rewording a guard message can therefore change its kind without a compile error.
TEST(EndpointErrors, GuardTextsAreClassifiedByTheirFirstKeyword) {
  // Matching ignores case, as "LOCALHOST" shows. Priority follows the order of the checks, not the
  // position in the text: in "private scheme metadata" the word "private" comes first, yet the
  // scheme kind wins. "URL has no host" names no specific target and ends as PrivateNetwork.
  const std::pair<std::string_view, EndpointError> cases[] = {
      {"unsupported URL scheme 'ftp': only http and https are allowed", EndpointError::SchemeNotAllowed},
      {"URL points to cloud metadata endpoint", EndpointError::CloudMetadata},
      {"Loopback target", EndpointError::Loopback},
      {"points at LOCALHOST", EndpointError::Loopback},
      {"link-local address", EndpointError::LinkLocal},
      {"URL points to private network", EndpointError::PrivateNetwork},
      {"invalid URL: relative URL without a base", EndpointError::InvalidUrl},
      {"URL has no host", EndpointError::PrivateNetwork},
      // "scheme" wins over every later keyword.
      {"private scheme metadata", EndpointError::SchemeNotAllowed},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(url_guard::rejection_kind(text), kind) << text;
  EXPECT_EQ(to_string(EndpointError::InvalidUrl), "endpoint URL is not a valid URL");
  EXPECT_EQ(to_string(EndpointError::PrivateNetwork), "endpoint targets a private network address");
  EXPECT_EQ(to_string(EndpointError::NotThisMachine),
            "local model server endpoint must be on this machine (localhost, 127.0.0.1 or ::1)");
}

// FromEnvError does not hash anything in these cases: "0badc0de" goes in and comes out unchanged.
// Callers choose between a plain value, such as the scheme "ftp", and a fingerprint for values
// that must not be shown.
TEST(FromEnvErrors, MessagesNameValuesByFingerprint) {
  using K = FromEnvError::Kind;
  // The last three rows wrap another error and print its text with no prefix. The outer client
  // error adds its own, such as "from_env error: ", so a prefix here would appear twice in the
  // final message.
  const std::pair<FromEnvError, std::string_view> cases[] = {
      {FromEnvError::of(K::UnsupportedScheme, "ftp"), "unsupported deployment scheme: ftp"},
      {FromEnvError::of(K::ProviderNotSelectable, "azure"),
       "provider 'azure' is not selectable via VERIDED_LLM_PROVIDER; construct it via "
       "LlmClient.from_deployment(...)"},
      {FromEnvError::of(K::GrammarViolation, "bedrock", "missing region"),
       "deployment URI grammar violation for scheme 'bedrock': missing region"},
      {FromEnvError::of(K::InvalidPresetName, "0badc0de"), "preset name failed regex ^[a-z][a-z0-9_]{0,31}$ (fingerprint 0badc0de)"},
      {FromEnvError::of(K::InvalidApiKeyEnv, "0badc0de"),
       "api_key_env value failed regex ^[A-Z][A-Z0-9_]*$ (fingerprint 0badc0de)"},
      {FromEnvError::of(K::ApiKeyEnvUnset, "0badc0de"),
       "api_key_env target env var is not set or empty (fingerprint 0badc0de)"},
      {FromEnvError::of(K::HostRejected, "URL points to private network"),
       "openai_compatible host rejected by url_safety: URL points to private network"},
      {FromEnvError::credential(CredentialError::expired()), "auth credential expired; refresh required"},
      {FromEnvError::endpoint(EndpointError::SchemeNotAllowed), "endpoint scheme must be http or https"},
      {FromEnvError::bedrock(PresetError{EndpointError::CloudMetadata}), "endpoint targets a cloud metadata service"},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(error.to_string(), message);
}

}  // namespace
}  // namespace verided::pellix::llm
