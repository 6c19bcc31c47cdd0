// AWS Signature Version 4: the published example vectors, and signed requests checked by
// the provider fake's own signer on loopback.
#include "pellix/llm/aws_sigv4.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/time.hpp"
#include "netguard/http_guard.hpp"
#include "observability/diag.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::llm {
namespace {

using async::Task;
using async::testing::run_task;
using verided::testing::LlmProviderFake;
using verided::testing::TokenService;
using namespace std::chrono_literals;

// Signing is tested at two levels. The plain tests call sign_sigv4 directly with a time given by
// at(), so their results are repeatable strings that can be compared. The fixture tests go through
// an AuthStrategy: sign_and_send applies it, may alter the signed copy, then sends it to a fake
// that was given the same key pair and region, and the reply status is the verdict, 200 or 403.
// The last test covers the requests a strategy refuses and what it writes to the log.
constexpr std::string_view kAccessKey = "AKIDEXAMPLE";
constexpr std::string_view kSecretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

// Without an argument the session token stays nullopt, not an empty secret, so the signer has no
// security token to return or sign.
AwsCredentials example_credentials(std::optional<std::string_view> session = std::nullopt) {
  AwsCredentials c{core::SecretText(kAccessKey), core::SecretText(kSecretKey), std::nullopt};
  if (session) c.session_token = core::SecretText(*session);
  return c;
}

// The parse result is dereferenced unchecked, so pass only valid timestamps. The cast converts to
// the system clock's own tick, which is the type the signer's time argument needs here.
std::chrono::system_clock::time_point at(std::string_view rfc3339) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(*core::parse_rfc3339(rfc3339));
}

// A missing header reads as an empty string, which lets a test compare an absent optional value
// and an absent header in one expectation.
std::string header(const http::Request& r, std::string_view name) {
  auto v = r.headers.get(name);
  return v ? std::string(*v) : std::string();
}

// The documented examples of the published algorithm, signed at 2015-08-30T12:36:00Z.
TEST(SigV4Test, MatchesThePublishedExampleSignatures) {
  struct Case {
    std::string_view name;
    std::string url;
    std::vector<http::Header> headers;
    // The expected authorization is the whole header value, so one comparison covers the
    // credential scope, the list of signed headers and the signature.
    std::string_view region, service, authorization;
  };
  const std::vector<Case> cases = {
      {"get-vanilla", "https://example.amazonaws.com/", {}, "us-east-1", "service",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
       "SignedHeaders=host;x-amz-date, "
       "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"iam-list-users", "https://iam.amazonaws.com/?Action=ListUsers&Version=2010-05-08",
       {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}}, "us-east-1", "iam",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
       "SignedHeaders=content-type;host;x-amz-date, "
       "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7"},
  };
  for (const Case& c : cases) {
    http::Request r("GET", *url::Url::parse(c.url));
    // The headers go in before signing because they take part in it: the second case expects
    // content-type at the front of its SignedHeaders list.
    for (const auto& h : c.headers) r.headers.add(h.name, h.value);
    // The time is fixed since it enters the result twice: 2015-08-30T12:36:00Z gives the stamp
    // 20150830T123600Z and the date 20150830 in the credential scope.
    auto signed_headers = sign_sigv4(r, example_credentials(), c.region, c.service, at("2015-08-30T12:36:00Z"));
    ASSERT_TRUE(signed_headers) << c.name;
    EXPECT_EQ(signed_headers->amz_date, "20150830T123600Z") << c.name;
    EXPECT_EQ(signed_headers->authorization, c.authorization) << c.name;
    EXPECT_EQ(signed_headers->security_token, std::nullopt) << c.name;
  }
}

// Pairs the request as the strategy signed it, before any tampering, with the status of the reply.
// A status of -1 means that the transport failed and no reply came.
struct Signed {
  http::Request request;
  int status = 0;
};

// Signs the request with the strategy and sends it to the fake, whose own signer checks it.
Result<Signed, CredentialError> sign_and_send(const AuthStrategy& auth, http::Request request,
                                              std::function<void(http::Request&)> tamper = {}) {
  // The coroutine lambda gets its inputs as parameters, not captures, because parameters are kept
  // in the coroutine frame while captures would stay in the lambda object. The strategy is passed
  // by reference and has to outlive the run.
  auto applied = run_task([](const AuthStrategy& a, http::Request r) -> Task<Result<http::Request, CredentialError>> {
    co_return co_await a.apply(std::move(r));
  }(auth, std::move(request)));
  if (!applied) return unexpected(applied.error());
  // Tampering works on a copy, so the caller can still inspect what was signed. It runs after
  // apply, which leaves the old signature on the changed request.
  http::Request sent = *applied;
  if (tamper) tamper(sent);
  auto reply = run_task([](http::Request r) -> Task<Result<http::Response, http::HttpError>> {
    auto client = netguard::client_or_default({});
    co_return co_await client.send(std::move(r));
  }(std::move(sent)));
  // No expected status equals -1, so a failed send makes the caller's status check fail instead of
  // passing for a rejection.
  return Signed{std::move(*applied), reply ? reply->status : -1};
}

class SigV4FakeTest : public ::testing::Test {
 protected:
  SigV4FakeTest() : fake_("unused") {
    // Tells the fake which key pair and region to check against. A strategy built with another
    // secret or region still signs without error, and the mismatch only shows as a 403.
    fake_.expect({.aws_access_key_id = std::string(kAccessKey),
                  .aws_secret_access_key = std::string(kSecretKey),
                  .aws_region = "us-east-1"});
  }
  // Builds the unsigned request against the fake's own URL. Its two headers are the reason why
  // each expected list below starts with accept;content-type.
  http::Request invoke(std::string_view path, std::string body) {
    http::Request r("POST", *url::Url::parse(fake_.url(path)));
    r.headers.add("content-type", "application/json");
    r.headers.add("accept", "application/json");
    r.body = std::move(body);
    return r;
  }
  LlmProviderFake fake_;
};

TEST_F(SigV4FakeTest, SignedRequestsPassAnIndependentCheck) {
  struct Case {
    std::string_view name;
    std::string path;
    std::string body;
    std::vector<http::Header> extra;
    std::optional<std::string_view> session;
    // The exact list expected in the authorization header: lower-case names in sorted order, each
    // once, joined by semicolons.
    std::string_view signed_headers;
  };
  // Each row strains one part of the signed form. User-Agent, the trace id and a value with
  // non-ASCII bytes are sent but stay out of the list, and the two spellings of X-Custom become
  // one entry. The last row has an escaped slash, a repeated query key and keys out of order,
  // which signer and fake must normalise alike.
  const std::vector<Case> cases = {
      {"empty body", "/model/anthropic.claude-3-haiku-20240307-v1:0/invoke", "", {}, std::nullopt,
       "accept;content-type;host;x-amz-date"},
      {"json body", "/model/anthropic.claude-3-haiku-20240307-v1:0/invoke", R"({"messages":[{"content":"hi"}]})", {},
       std::nullopt, "accept;content-type;host;x-amz-date"},
      {"session token", "/model/m/invoke", "{}", {}, "FQoGZXIvYXdzEXAMPLE+token/=",
       "accept;content-type;host;x-amz-date;x-amz-security-token"},
      {"unsigned transport headers", "/model/m/invoke", "{}",
       {{"User-Agent", "verided/1"}, {"X-Amzn-Trace-Id", "Root=1-abc"}}, std::nullopt,
       "accept;content-type;host;x-amz-date"},
      {"repeated header and blanks", "/model/m/invoke", "{}", {{"X-Custom", "  a   b "}, {"x-custom", "c"}},
       std::nullopt, "accept;content-type;host;x-amz-date;x-custom"},
      {"header value outside ASCII", "/model/m/invoke", "{}", {{"x-label", "caf\xc3\xa9"}}, std::nullopt,
       "accept;content-type;host;x-amz-date"},
      {"encoded path and query", "/model/a%2Fb:0/invoke-with-response-stream?b=2&a=x%20y&a=1", "{}", {},
       std::nullopt, "accept;content-type;host;x-amz-date"},
  };
  for (const Case& c : cases) {
    AwsCredentials credentials = example_credentials(c.session);
    auto auth = aws_sigv4_auth("us-east-1", "bedrock", std::move(credentials));
    http::Request r = invoke(c.path, c.body);
    for (const auto& h : c.extra) r.headers.add(h.name, h.value);
    auto sent = sign_and_send(*auth, std::move(r));
    ASSERT_TRUE(sent) << c.name;
    EXPECT_EQ(sent->status, 200) << c.name;
    const std::string authorization = header(sent->request, "authorization");
    // The trailing comma makes the match exact at the end. Without it,
    // accept;content-type;host;x-amz-date would also be found in a list that goes on with
    // ;x-custom.
    EXPECT_NE(authorization.find(fmt::format("SignedHeaders={},", c.signed_headers)), std::string::npos)
        << c.name << ": " << authorization;
    EXPECT_EQ(header(sent->request, "x-amz-security-token"), c.session.value_or("")) << c.name;
    // The payload hash goes into the signature but is not sent as a header of its own.
    EXPECT_FALSE(sent->request.headers.contains("x-amz-content-sha256")) << c.name;
  }
}

TEST_F(SigV4FakeTest, EveryBodyByteAndTheSecretAreCoveredBySignature) {
  auto auth = aws_sigv4_auth("us-east-1", "bedrock", example_credentials());
  // Both bodies have the same length, as 10 becomes 99, so only the content can give the change
  // away, not the content length.
  auto tampered = sign_and_send(*auth, invoke("/model/m/invoke", R"({"max_tokens":10})"),
                                [](http::Request& r) { r.body = R"({"max_tokens":99})"; });
  ASSERT_TRUE(tampered);
  EXPECT_EQ(tampered->status, 403);
  // The access key stays right, so the fake knows the caller and the rejection has to come from
  // the signature made with the other secret.
  AwsCredentials wrong{core::SecretText(kAccessKey), core::SecretText("not-the-secret"), std::nullopt};
  auto wrong_secret = sign_and_send(*aws_sigv4_auth("us-east-1", "bedrock", std::move(wrong)),
                                    invoke("/model/m/invoke", "{}"));
  ASSERT_TRUE(wrong_secret);
  EXPECT_EQ(wrong_secret->status, 403);
  // The fake expects us-east-1, so a signature scoped to eu-west-1 fails even though both keys are
  // right.
  auto wrong_region = sign_and_send(*aws_sigv4_auth("eu-west-1", "bedrock", example_credentials()),
                                    invoke("/model/m/invoke", "{}"));
  ASSERT_TRUE(wrong_region);
  EXPECT_EQ(wrong_region->status, 403);
}

TEST(SigV4Test, OneSigningTimePerSecondAndASignaturePerBody) {
  const auto t = at("2024-05-01T10:00:00.250Z");
  http::Request r("POST", *url::Url::parse("https://bedrock-runtime.us-east-1.amazonaws.com/model/m/invoke"));
  r.body = "a";
  auto first = sign_sigv4(r, example_credentials(), "us-east-1", "bedrock", t);
  // The start is 250 ms into the second, and 700 ms more gives 950 ms, still inside 10:00:00. The
  // stamp has whole seconds, so stamp and signature must both stay the same.
  auto same_second = sign_sigv4(r, example_credentials(), "us-east-1", "bedrock", t + 700ms);
  // Only the body changes while time, URL and keys stay, so a different authorization shows that
  // the body feeds the signature.
  r.body = "b";
  auto other_body = sign_sigv4(r, example_credentials(), "us-east-1", "bedrock", t);
  ASSERT_TRUE(first && same_second && other_body);
  EXPECT_EQ(first->amz_date, "20240501T100000Z");
  EXPECT_EQ(first->amz_date, same_second->amz_date);
  EXPECT_EQ(first->authorization, same_second->authorization);
  EXPECT_NE(first->authorization, other_body->authorization);
}

TEST(SigV4Test, TheBedrockFormChecksTheRegionFirst) {
  auto ok = bedrock_sigv4_auth("us-east-1", example_credentials());
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)->auth_strategy_kind(), "aws_sigv4");
  // Empty, unknown and upper-case regions are all refused, so the match is exact and case counts.
  // The error repeats the region as given.
  for (std::string_view region : {"", "us-east-9", "US-EAST-1"}) {
    auto refused = bedrock_sigv4_auth(region, example_credentials());
    ASSERT_FALSE(refused) << region;
    EXPECT_EQ(refused.error().to_string(), fmt::format("region not in allowlist: {}", region));
  }
}

// A body source whose only job is to make body_stream non-null. The empty chunk merely satisfies
// the interface.
class NeverRead final : public http::BodySource {
 public:
  Task<Result<std::string, http::HttpError>> next_chunk() override { co_return std::string(); }
};

TEST(SigV4Test, StreamedBodiesAndRenewalAreRefusedWithoutLeakingCredentials) {
  // Trace level is needed because the event expected at the end is logged at Debug.
  auto sink = observability::CaptureSink::install(observability::Level::Trace);
  constexpr std::string_view kSession = "SESSION-SECRET-77";
  auto auth = aws_sigv4_auth("us-east-1", "bedrock", example_credentials(kSession));
  http::Request streamed("POST", *url::Url::parse("https://bedrock-runtime.us-east-1.amazonaws.com/model/m/invoke"));
  streamed.body_stream = std::make_shared<NeverRead>();
  auto refused = run_task([](const AuthStrategy& a, http::Request r) -> Task<Result<http::Request, CredentialError>> {
    co_return co_await a.apply(std::move(r));
  }(*auth, std::move(streamed)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "auth strategy 'aws_sigv4' rejected by upstream (fingerprint: stream-body)");
  // A file URL has no host to sign, so apply fails with its own code, different from the one for
  // streamed bodies.
  http::Request no_host("POST", *url::Url::parse("file:///model"));
  auto unsignable = run_task([](const AuthStrategy& a, http::Request r) -> Task<Result<http::Request, CredentialError>> {
    co_return co_await a.apply(std::move(r));
  }(*auth, std::move(no_host)));
  ASSERT_FALSE(unsignable);
  EXPECT_EQ(unsignable.error().to_string(),
            "auth strategy 'aws_sigv4' rejected by upstream (fingerprint: signable-request)");
  // Refused requests log no auth event, so the single event counted further down must belong to
  // the successful apply.
  EXPECT_TRUE(sink->events_for("verided_pellix::llm::deployment::auth").empty());

  // Fixed keys cannot be renewed by the strategy, so invalidate reports an error to the caller
  // instead of a success that would invite a retry with the same keys.
  auto renewed = run_task([](const AuthStrategy& a) -> Task<Result<void, CredentialError>> {
    co_return co_await a.invalidate();
  }(*auth));
  ASSERT_FALSE(renewed);
  EXPECT_EQ(renewed.error().to_string(), "auth credential expired; refresh required");

  auto ok = run_task([](const AuthStrategy& a) -> Task<Result<http::Request, CredentialError>> {
    co_return co_await a.apply(http::Request("POST", *url::Url::parse("https://bedrock-runtime.us-east-1.amazonaws.com/x")));
  }(*auth));
  ASSERT_TRUE(ok);
  const auto events = sink->events_for("verided_pellix::llm::deployment::auth");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, observability::Level::Debug);
  EXPECT_EQ(events[0].message, "llm.auth.sigv4.applied");
  EXPECT_EQ(*events[0].field("auth_strategy_kind"), "aws_sigv4");
  EXPECT_EQ(*events[0].field("region"), "us-east-1");
  EXPECT_EQ(*events[0].field("service"), "bedrock");
  // This looks through the events of every target, not just the auth one, since a secret could
  // also leak through another component's log.
  for (const auto& e : sink->events()) {
    for (const auto& f : e.fields) {
      EXPECT_EQ(f.value.find(kSecretKey), std::string::npos);
      EXPECT_EQ(f.value.find(kSession), std::string::npos);
    }
  }
  sink->uninstall();
}

}  // namespace
}  // namespace verided::pellix::llm
