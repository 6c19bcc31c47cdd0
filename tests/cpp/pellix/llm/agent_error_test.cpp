// The agent framework's error texts reach Python, the model and the logs, so each variant's
// display is pinned, together with the conversion from the LLM client's error (no client
// prefix survives, only the transport error is URL-masked, secrets stay out).
#include "pellix/llm/agent_error.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/json/reader.hpp"
#include "pellix/llm/fingerprint.hpp"
#include "pellix/llm/model_id.hpp"
#include "pellix/llm/service_errors.hpp"

namespace verided::pellix::llm {
namespace {

using A = AgentError;
using E = LlmClientError;

TEST(AgentError, EveryVariantRendersItsDisplayText) {
  struct Case {
    AgentError error;
    std::string text;
  };
  const Case cases[] = {
      {A::llm_api("OpenAI", "bad request", 400), "LLM API error from OpenAI: 400 bad request"},
      {A::provider_detection("foo-1"),
       "LLM provider detection failed for model 'foo-1': unknown prefix"},
      {A::api_key_not_set("Anthropic"), "API key not set: Anthropic"},
      {A::configuration("x"), "configuration error: x"},
      {A::tool_not_found("search"), "tool not found: search"},
      {A::tool_execution("boom"), "tool execution error: boom"},
      {A::max_iterations(10), "max iterations reached: 10"},
      {A::serialization("bad"), "serialization error: bad"},
      {A::memory("lock poisoned: session"), "memory error: lock poisoned: session"},
      {A::signature_mismatch("m"), "signature mismatch: m"},
      {A::stream("s"), "stream error: s"},
      {A::network("n"), "network error: n"},
      {A::rate_limited(std::nullopt, "OpenAI"), "rate limited by OpenAI"},
      {A::rate_limited(30, "OpenAI"), "rate limited by OpenAI (retry after 30s)"},
      {A::taod_timeout(1200, 1000), "TAOD loop timed out after 1200ms (limit: 1000ms)"},
      {A::circuit_breaker_open(std::nullopt, "planner"),
       "circuit breaker tripped for agent 'planner'"},
      {A::circuit_breaker_open(1500, "planner"),
       "circuit breaker tripped for agent 'planner', retry after 1500ms"},
      {A::hook_blocked("EGRESS_DENIED outbound llm_call to 'gpt-4o'"),
       "hook blocked execution: EGRESS_DENIED outbound llm_call to 'gpt-4o'"},
      {A::other("just this"), "just this"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(AgentError, TimeoutPrintsSecondsInShortestFormWithoutTrailingZero) {
  const std::string whole = A::llm_timeout("connection reset", 60.0, 3).to_string();
  EXPECT_EQ(whole,
            "LLM request timed out after 3 attempt(s), each capped at the client-side per-request "
            "timeout of 60s. "
            "This is a LOCAL deadline, NOT a network failure: raise it with "
            "LlmClient(timeout_secs=...). Note this is SEPARATE from the TAOD loop timeout "
            "(TaodConfig.timeout_secs), "
            "which does not bound a single HTTP request. Last transport error: connection reset");
  EXPECT_NE(A::llm_timeout("x", 0.5, 1).to_string().find("timeout of 0.5s."), std::string::npos);
}

TEST(AgentError, ConversionFromTheClientErrorDropsTheClientPrefixes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto violation = validate_model_id("a/../b");
  ASSERT_FALSE(violation.has_value());
  struct Case {
    LlmClientError from;
    A::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {E::api_error(429, "Anthropic", "slow down"), A::Kind::LlmApi,
       "LLM API error from Anthropic: 429 slow down"},
      {E::missing_api_key("OpenAI"), A::Kind::ApiKeyNotSet, "API key not set: OpenAI"},
      {E::invalid_request_api_key(12), A::Kind::Configuration,
       "configuration error: per-request api_key contains a control character or non-ASCII byte "
       "(len=12)"},
      {E::unsupported_provider("zz-1"), A::Kind::ProviderDetection, "unsupported provider for model: zz-1"},
      {E::no_provider_for_model("zz-1"), A::Kind::ProviderDetection,
       "unsupported provider for model: zz-1 (the passed LlmClient set no explicit provider: no provider_override, "
       "no deployment claims this model, and the model name matches no known provider prefix)"},
      {E::embedding_only_provider(), A::Kind::ProviderDetection,
       "unsupported provider for model: HuggingFace is embedding-only; use embed() instead of complete()"},
      {E::unsupported_content("Anthropic", "audio"), A::Kind::Configuration,
       "configuration error: provider Anthropic cannot send audio content; the request was not "
       "sent"},
      {E::deserialization("missing choices"), A::Kind::Serialization,
       "serialization error: missing choices"},
      {E::no_keys_configured(), A::Kind::Configuration,
       "configuration error: no API keys configured; set OPENAI_API_KEY, ANTHROPIC_API_KEY, or "
       "GOOGLE_API_KEY"},
      {E::ssrf_blocked("URL points to private network"), A::Kind::Configuration,
       "configuration error: URL points to private network"},
      {E::ungoverned_egress("refused by policy"), A::Kind::Other, "refused by policy"},
      {E::non_finite_sampling("temperature", nan), A::Kind::Configuration,
       "configuration error: sampling field 'temperature' must be finite, got NaN"},
      {E::retries_exhausted(4, "HTTP 503"), A::Kind::Network,
       "network error: retries exhausted after 4 attempts: HTTP 503"},
      {E::preset_missing_model("bedrock_claude"), A::Kind::Configuration,
       "configuration error: deployment preset 'bedrock_claude' requires a model id but none was "
       "set"},
      {E::model_id_rejected(violation.error()), A::Kind::Configuration,
       "configuration error: value contains a '..' path-traversal segment (len=6, fp=" +
           value_fingerprint("a/../b") + ")"},
      {E::auth(CredentialError::not_configured("gcp_oauth")), A::Kind::Configuration,
       "configuration error: auth strategy 'gcp_oauth' has no credential configured"},
      {E::bedrock_preset(PresetError{CredentialError::region_not_allowed("mars-1")}),
       A::Kind::Configuration, "configuration error: region not in allowlist: mars-1"},
      {E::from_env(FromEnvError::of(FromEnvError::Kind::MissingEnvVar, "AWS_REGION")),
       A::Kind::Configuration,
       "configuration error: required environment variable 'AWS_REGION' is not set or empty"},
  };
  for (const auto& c : cases) {
    const AgentError converted = A::from_llm_error(c.from);
    EXPECT_EQ(converted.kind(), c.kind) << c.text;
    EXPECT_EQ(converted.to_string(), c.text);
  }
}

TEST(AgentError, TransportErrorIsMaskedAndTimeoutFieldsMoveOver) {
  http::HttpError error(http::HttpError::Kind::Connect,
                        "connect to https://user:hunter2@api.example.com/v1?key=s3cr3t failed");
  const AgentError converted = A::from_llm_error(E::http(error));
  EXPECT_EQ(converted.kind(), A::Kind::Network);
  EXPECT_TRUE(
      converted.to_string().starts_with("network error: connect to https://***@api.example.com/v1"))
      << converted.to_string();
  EXPECT_EQ(converted.to_string().find("hunter2"), std::string::npos);
  EXPECT_EQ(converted.to_string().find("s3cr3t"), std::string::npos);
  EXPECT_EQ(converted.to_string().find("HTTP error"), std::string::npos);

  const AgentError timeout = A::from_llm_error(E::request_timeout(3, 0.5, "deadline"));
  EXPECT_EQ(timeout, A::llm_timeout("deadline", 0.5, 3));
}

TEST(AgentError, JsonReaderFailureKeepsItsPosition) {
  const auto parsed = core::json::parse("{\"a\":");
  ASSERT_FALSE(parsed.has_value());
  const AgentError converted = A::from_json_error(parsed.error());
  EXPECT_EQ(converted.kind(), A::Kind::Serialization);
  EXPECT_EQ(converted.to_string(), "serialization error: " + parsed.error().to_string());
  EXPECT_NE(converted.to_string().find(" at line 1 column "), std::string::npos);
  EXPECT_EQ(A::from_json_error(core::json::Error{"no position", 0, 0}).to_string(),
            "serialization error: no position");
}

TEST(ServiceErrors, EveryVariantRendersItsDisplayText) {
  using SV = StructuredOutputError::Violations;
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {AzureConfigError{AzureConfigError::Kind::EndpointRequired, {}}.to_string(),
       "Azure endpoint is required"},
      {AzureConfigError{AzureConfigError::Kind::DeploymentRequired, {}}.to_string(),
       "Azure deployment name is required"},
      {AzureConfigError{AzureConfigError::Kind::ApiVersionRequired, {}}.to_string(),
       "Azure API version is required"},
      {AzureConfigError{AzureConfigError::Kind::ApiKeyRequired, {}}.to_string(),
       "Azure API key is required"},
      {AzureConfigError{AzureConfigError::Kind::InvalidEndpoint, "x"}.to_string(),
       "invalid Azure endpoint: x"},
      {AzureConfigError{AzureConfigError::Kind::InvalidApiVersion, "x"}.to_string(),
       "invalid Azure API version: x"},
      {AzureConfigError{AzureConfigError::Kind::InvalidDeploymentId, "x"}.to_string(),
       "invalid Azure deployment id: x"},
      {CostError{CostError::BudgetExceeded{1.5, 1}}.to_string(),
       "budget exceeded: spent $1.500000, limit $1.000000"},
      {CostError{CostError::UnknownModel{"m"}}.to_string(),
       "unknown model with no default pricing: m"},
      {CostError{CostError::NotRepresentable{"USD amount", 1e30}}.to_string(),
       "amount not representable in microdollars: USD amount = 1000000000000000000000000000000"},
      {CostError{CostError::InvalidConfig{"bad"}}.to_string(), "invalid cost config: bad"},
      {CostError{CostError::Io{"No such file or directory"}}.to_string(),
       "IO error: No such file or directory"},
      {CostError{core::json::Error{"expected value", 1, 3}}.to_string(),
       "JSON parse error: " + core::json::Error{"expected value", 1, 3}.to_string()},
      {BudgetExceeded{5, 100, 20, 78, 2}.to_string(),
       "budget exceeded: cannot reserve 5 microdollars (allocated=100, reserved=20, committed=78, "
       "remaining=2)"},
      {StructuredOutputError{StructuredOutputError::NoJson{}}.to_string(),
       "no JSON could be extracted from the LLM response"},
      {StructuredOutputError{SV{{"/a", "missing"}, {"/b", "wrong type"}}}.to_string(),
       "extracted JSON failed schema validation: /a: missing; /b: wrong type"},
      {StructuredOutputError{SV{}}.to_string(), "extracted JSON failed schema validation: "},
      {ManifestError{ManifestError::Kind::InvalidToml, "m"}.to_string(), "invalid TOML: m"},
      {ManifestError{ManifestError::Kind::Validation, "m"}.to_string(), "validation failed: m"},
      {ManifestError{ManifestError::Kind::Io, "m"}.to_string(), "I/O error reading manifest: m"},
      {ManifestError{ManifestError::Kind::TomlSerialization, "m"}.to_string(),
       "TOML serialization failed: m"},
      {PathSandboxError{PathSandboxError::Kind::Traversal, "../x", "/root"}.to_string(),
       "path traversal blocked: ../x resolves outside project root /root"},
      {PathSandboxError{PathSandboxError::Kind::Denied, ".env", "*.env"}.to_string(),
       "access denied: .env matches deny pattern *.env"},
      {PathSandboxError{PathSandboxError::Kind::Resolution, "gone", {}}.to_string(),
       "path resolution failed: gone"},
      {PlanTransitionError{"Draft", "Completed"}.to_string(),
       "invalid plan state transition from Draft to Completed"},
      {MemoryRecallError{MemoryRecallError::Kind::EmbedFailed, "m"}.to_string(),
       "memory recall could not embed the query: m"},
      {MemoryRecallError{MemoryRecallError::Kind::Refused, "m"}.to_string(),
       "memory recall refused: m"},
      {MemoryRecallError{MemoryRecallError::Kind::Failed, "m"}.to_string(),
       "memory recall failed: m"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(SpliceViolation, NamesTheValueByLengthAndFingerprintOnly) {
  const auto refused = validate_model_id("../secret");
  ASSERT_FALSE(refused.has_value());
  const SpliceViolation& v = refused.error();
  EXPECT_EQ(v.to_string(), "value contains a '..' path-traversal segment (len=9, fp=" +
                               value_fingerprint("../secret") + ")");
  EXPECT_EQ(v.to_string().find("secret"), std::string::npos);
  EXPECT_EQ(value_fingerprint(""), "84222325");
}

}  // namespace
}  // namespace verided::pellix::llm
