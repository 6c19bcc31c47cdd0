// Workload identity federation: the subject token from a file or URL, the token exchange,
// the optional impersonation, each failure site's code, against the fake's loopback
// services named in the credential file.
#include "pellix/llm/gcp_workload_identity.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "netguard/http_guard.hpp"
#include "pellix/llm/auth_test_support.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/manual_clock.hpp"
#include "url/percent_encoding.hpp"

namespace verided::pellix::llm::google {
namespace {

using namespace std::chrono_literals;
using llm::testing::applied;
using llm::testing::auth_events;
using llm::testing::bearer_of;
using llm::testing::expect_no_secret_in_events;
using llm::testing::rejected;
using verided::testing::LlmProviderFake;
using verided::testing::ManualClock;
using verided::testing::TokenService;
using verided::testing::TokenServiceKnobs;

constexpr std::string_view kSubject = "eyJ.subject.token";
constexpr std::string_view kAudience = "//iam.googleapis.com/projects/1/locations/global/workloadIdentityPools/p/providers/q";
constexpr std::string_view kSubjectType = "urn:ietf:params:oauth:token-type:jwt";

// Numbering is separate for each service, so one mint with impersonation yields token 1 from the
// exchange and token 1 from the impersonation.
std::string bearer(TokenService service, int n) { return "Bearer " + LlmProviderFake::issued_token(service, n); }

class WorkloadIdentityTest : public ::testing::Test {
 protected:
  // The process id and test name in the path keep tests that run at the same time from sharing or
  // deleting each other's files.
  WorkloadIdentityTest() {
    fake_.expect({.subject_token = std::string(kSubject)});
    dir_ = std::filesystem::temp_directory_path() /
           ("wif-test-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  ~WorkloadIdentityTest() override { std::filesystem::remove_all(dir_); }

  // The counter gives each call a new file, so earlier paths stay valid. The stream is a temporary
  // that closes at the end of its statement, so the content is on disk before the path is
  // returned. Binary mode keeps line ends and invalid bytes exactly as given.
  std::string file_with(std::string_view content) {
    const auto path = dir_ / ("token-" + std::to_string(++files_));
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  // Builds a credential whose endpoints are on fake_. The format keeps its default, which a test
  // can replace on the returned value. Without impersonate the impersonation URL stays unset, and
  // the exchanged token is itself the result.
  ExternalAccount account(SubjectTokenSource source, bool impersonate = false) {
    ExternalAccount a;
    a.audience = std::string(kAudience);
    a.subject_token_type = std::string(kSubjectType);
    a.token_url = fake_.url("/v1/token");
    a.scopes = {std::string(kCloudPlatformScope)};
    if (impersonate) {
      a.service_account_impersonation_url =
          fake_.url("/v1/projects/-/serviceAccounts/sa@p.iam.gserviceaccount.com:generateAccessToken");
    }
    a.source = std::move(source);
    return a;
  }
  // The credential's URLs already lead to the fake, so this client needs no port override. It is
  // tied to clock_; a test that needs its own clock has to build the strategy itself.
  std::shared_ptr<const AuthStrategy> strategy(ExternalAccount a) {
    return gcp_workload_identity_auth(std::move(a), TokenTransport{netguard::client_or_default(
                                                                       workload_identity_client_config()),
                                                                   clock_.wall()});
  }

  LlmProviderFake fake_{"unused"};
  ManualClock clock_;  // 2024-01-01T00:00:00Z
  std::filesystem::path dir_;
  int files_ = 0;
};

TEST_F(WorkloadIdentityTest, ExchangesTheSubjectTokenWithTheFormInOrder) {
  auto sink = observability::CaptureSink::install(observability::Level::Trace);
  // The file ends in a newline that the expected body lacks, so this also checks that plain text
  // tokens are trimmed.
  auto auth = strategy(account(SubjectTokenFile{file_with(std::string(kSubject) + "\n")}));
  EXPECT_EQ(bearer_of(applied(*auth)), bearer(TokenService::StsExchange, 1));
  const auto seen = fake_.requests_to(TokenService::StsExchange);
  ASSERT_EQ(seen.size(), 1u);
  auto enc = [](std::string_view v) { return url::percent_encode(v, url::EncodeSet::FormUrlencoded); };
  EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].body,
            fmt::format("grant_type={}&requested_token_type={}&audience={}&scope={}&subject_token={}&subject_token_type={}",
                        enc("urn:ietf:params:oauth:grant-type:token-exchange"),
                        enc("urn:ietf:params:oauth:token-type:access_token"), enc(kAudience), enc(kCloudPlatformScope),
                        enc(kSubject), enc(kSubjectType)));
  EXPECT_EQ(auth_events(*sink),
            (std::vector<std::string>{
                "INFO auth.gcp_workload_identity.mint.start auth_strategy_kind=gcp_workload_identity",
                "INFO auth.gcp_workload_identity.mint.ok auth_strategy_kind=gcp_workload_identity latency_ms"}));
  // The default lifetime counts from the reply; the file is read afresh at the next mint.
  clock_.advance(3600s - 60s);
  // Exactly 3540 s after the mint, 60 s of the default 3600 s remain. That is already too little
  // for reuse, so a second exchange takes place.
  EXPECT_EQ(bearer_of(applied(*auth)), bearer(TokenService::StsExchange, 2));
  expect_no_secret_in_events(*sink, {std::string(kSubject), "sts-token-"});
  sink->uninstall();
}

// Runs each source through a whole mint. Accepted tokens are read back from the exchange request,
// and refused ones must stop the mint before any exchange.
TEST_F(WorkloadIdentityTest, TheSubjectTokenIsTakenFromItsSourceOrRefusedWithItsCode) {
  const SubjectTokenFormat text{};
  const SubjectTokenFormat json{SubjectTokenFormat::Kind::Json, "id_token"};
  struct Case {
    std::string_view name;
    std::optional<std::string> file;  // nullopt: a path that does not exist
    SubjectTokenFormat format;
    std::string sent_or_error;        // the subject token the exchange got, or the error
  };
  // Blanks around a text token are dropped, but a JSON member is sent unchanged, spaces included.
  // The codes follow the stage that failed: reading the file as UTF-8 text, finding only blanks,
  // parsing the JSON, and last finding a non-empty string under the configured member, where an
  // array fails as well.
  const std::vector<Case> cases = {
      {"text between blanks", "  \t" + std::string(kSubject) + " \r\n", text, std::string(kSubject)},
      {"json member untrimmed", R"( {"id_token":" spaced ","other":1} )", json, " spaced "},
      {"missing file", std::nullopt, text, rejected("gcp_workload_identity", "840f8e13")},
      {"not utf-8", std::string("tok\xff\xfe"), text, rejected("gcp_workload_identity", "840f8e13")},
      {"blank file", " \n\t ", text, rejected("gcp_workload_identity", "2e189190")},
      {"not json", "{", json, rejected("gcp_workload_identity", "b739c033")},
      {"json array", R"(["t"])", json, rejected("gcp_workload_identity", "9d91a0ad")},
      {"member missing", R"({"access_token":"t"})", json, rejected("gcp_workload_identity", "9d91a0ad")},
      {"member empty", R"({"id_token":""})", json, rejected("gcp_workload_identity", "9d91a0ad")},
      {"member not a string", R"({"id_token":5})", json, rejected("gcp_workload_identity", "9d91a0ad")},
  };
  for (const Case& c : cases) {
    // Clears the subject token set by the constructor; otherwise the fake would refuse the
    // exchange for " spaced ".
    fake_.expect({});
    // The fake is shared by the rows and its request list keeps growing, so each row measures
    // against its own starting count.
    const std::size_t before = fake_.requests_to(TokenService::StsExchange).size();
    // file_with names its files with a "token-" prefix, so "absent" never exists in this
    // directory.
    ExternalAccount a = account(SubjectTokenFile{c.file ? file_with(*c.file) : (dir_ / "absent").string()});
    a.format = c.format;
    auto sink = observability::CaptureSink::install();
    auto r = applied(*strategy(std::move(a)));
    const auto seen = fake_.requests_to(TokenService::StsExchange);
    // A row that takes the wrong branch still fails: an unexpected success compares a token with
    // an error text, and an unexpected failure does the reverse.
    if (r) {
      ASSERT_EQ(seen.size(), before + 1) << c.name;
      const std::string body = seen.back().body;
      // "&subject_token=" is 15 characters long, so at is where the value starts. The closing =
      // keeps the search from matching subject_token_type. A & inside the value would be
      // percent-encoded, so the next bare & ends it.
      const std::size_t at = body.find("&subject_token=") + 15;
      EXPECT_EQ(url::form_decode(body.substr(at, body.find('&', at) - at)), c.sent_or_error) << c.name;
    } else {
      EXPECT_EQ(bearer_of(r), c.sent_or_error) << c.name;
      EXPECT_EQ(seen.size(), before) << c.name << ": no exchange after a failed step";
      // Only the last event is compared. It has no upstream_status, as the mint failed before any
      // server had answered.
      EXPECT_EQ(auth_events(*sink).back(),
                "ERROR auth.gcp_workload_identity.mint.error auth_strategy_kind=gcp_workload_identity latency_ms");
    }
    sink->uninstall();
  }
}

TEST_F(WorkloadIdentityTest, AUrlSourceIsFetchedWithItsHeaders) {
  // The reply is the subject token the constructor told the fake to expect, so the exchange
  // succeeds only if the fetched body is passed on.
  fake_.set_knobs(TokenService::SubjectToken, {.body = std::string(kSubject)});
  auto auth = strategy(account(SubjectTokenUrl{fake_.url("/subject-token?aud=x"), {{"X-Identity", "yes"}}}));
  EXPECT_EQ(bearer_of(applied(*auth)), bearer(TokenService::StsExchange, 1));
  const auto fetched = fake_.requests_to(TokenService::SubjectToken);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].header("x-identity"), "yes");

  struct Case {
    std::string_view name;
    SubjectTokenUrl source;
    TokenServiceKnobs knobs;
    std::string error;
  };
  const std::uint16_t closed_port = LlmProviderFake("unused").port();
  // A refused status, a body that is not text and a request that could not be made have separate
  // codes. Bad headers, an invalid URL and a refused connection all share the last one. The
  // literal "a\x01" "b" is split because \x01b would be read as one escape, 0x1b.
  const std::vector<Case> cases = {
      {"404", {fake_.url("/subject-token"), {}}, {.status = 404}, rejected("gcp_workload_identity", "96771f3d")},
      {"not text", {fake_.url("/subject-token"), {}}, {.body = std::string("\xff\xfe\x01", 3)},
       rejected("gcp_workload_identity", "402a4772")},
      {"control character in a header", {fake_.url("/subject-token"), {{"X-Bad", "a\x01" "b"}}}, {},
       rejected("gcp_workload_identity", "851d0733")},
      {"bad header name", {fake_.url("/subject-token"), {{"Bad Name", "v"}}}, {},
       rejected("gcp_workload_identity", "851d0733")},
      {"connection refused", {fmt::format("http://127.0.0.1:{}/subject-token", closed_port), {}}, {},
       rejected("gcp_workload_identity", "851d0733")},
      {"not a url", {"::not a url::", {}}, {}, rejected("gcp_workload_identity", "851d0733")},
  };
  for (const Case& c : cases) {
    // Set for every row, also with empty knobs, so the 404 or the binary body does not carry over
    // to the next row.
    fake_.set_knobs(TokenService::SubjectToken, c.knobs);
    EXPECT_EQ(bearer_of(applied(*strategy(account(c.source)))), c.error) << c.name;
  }
  // The one exchange is from the successful mint at the top of the test.
  EXPECT_EQ(fake_.requests_to(TokenService::StsExchange).size(), 1u) << "no exchange after a failed fetch";
}

// Follows the token through both steps: the exchange's token authorizes the impersonation request,
// and the token that comes back is the one applied.
TEST_F(WorkloadIdentityTest, ImpersonationTradesTheExchangedTokenOnce) {
  auto auth = strategy(account(SubjectTokenFile{file_with(kSubject)}, /*impersonate=*/true));
  EXPECT_EQ(bearer_of(applied(*auth)), bearer(TokenService::Impersonation, 1));
  const auto seen = fake_.requests_to(TokenService::Impersonation);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("authorization"), bearer(TokenService::StsExchange, 1));
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"lifetime":"3600s","scope":["https://www.googleapis.com/auth/cloud-platform"]})");
}

// Finds the expiry by watching when the next mint happens, one second either side of the 60 s
// margin.
TEST_F(WorkloadIdentityTest, ExpireTimeSetsTheExpiryInWholeSeconds) {
  struct Case {
    std::string_view name;
    std::string body;
    std::string expires;  // the instant the token stops being reused before
  };
  // The second row is 23:00:00.9 UTC on the previous day, and the fraction is dropped. The epoch,
  // an unparsable time and a missing one all fall back to 3600 s from the mint; as the clock
  // starts at 2024-01-01T00:00:00Z, that gives 01:00:00.
  const std::vector<Case> cases = {
      {"utc", R"({"accessToken":"a","expireTime":"2030-01-01T00:00:00Z"})", "2030-01-01T00:00:00Z"},
      {"offset and fraction", R"({"accessToken":"b","expireTime":"2030-01-01T00:00:00.9+01:00"})",
       "2029-12-31T23:00:00Z"},
      {"epoch", R"({"accessToken":"c","expireTime":"1970-01-01T00:00:00Z"})", "2024-01-01T01:00:00Z"},
      {"unparsable", R"({"accessToken":"d","expireTime":"tomorrow"})", "2024-01-01T01:00:00Z"},
      {"absent", R"({"accessToken":"e"})", "2024-01-01T01:00:00Z"},
  };
  for (const Case& c : cases) {
    // Each row needs a clock back at its start, since the first row moves its own on to 2030.
    // strategy() is bypassed because it would use clock_.
    ManualClock clock;
    auto auth = gcp_workload_identity_auth(account(SubjectTokenFile{file_with(kSubject)}, true),
                                           TokenTransport{netguard::client_or_default(workload_identity_client_config()),
                                                          clock.wall()});
    fake_.set_knobs(TokenService::Impersonation, {.body = c.body});
    // The fake counts an issue even when the body is scripted, so mints can be counted although
    // the same token comes back each time.
    const int before = fake_.issued(TokenService::Impersonation);
    ASSERT_TRUE(applied(*auth)) << c.name;
    const auto expires = std::chrono::time_point_cast<WallTime::duration>(*core::parse_rfc3339(c.expires));
    // Moves to 61 s before expiry from wherever the clock stands. With no expireTime that is 3600
    // - 61 = 3539 s.
    clock.advance(expires - 61s - clock.wall()());
    ASSERT_TRUE(applied(*auth));
    EXPECT_EQ(fake_.issued(TokenService::Impersonation), before + 1) << c.name << ": still reused 61 s before";
    clock.advance(1s);
    ASSERT_TRUE(applied(*auth));
    EXPECT_EQ(fake_.issued(TokenService::Impersonation), before + 2) << c.name << ": minted 60 s before";
  }
}

// Breaks one step per row and checks the code as well as how far the mint got.
TEST_F(WorkloadIdentityTest, ExchangeAndImpersonationFailuresStopThere) {
  struct Case {
    std::string_view name;
    TokenService service;
    TokenServiceKnobs knobs;
    std::string error;
    int impersonations;  // requests the impersonation endpoint saw
  };
  // The JSON escapes \r\n decode to a real line break, which would end the Authorization header
  // early, so that token is rejected before the impersonation request. The last row is valid JSON,
  // but its member is access_token where this endpoint's replies use accessToken.
  const std::vector<Case> cases = {
      {"exchange 400", TokenService::StsExchange, {.status = 400}, rejected("gcp_workload_identity", "2ca878b1"), 0},
      {"exchange garbage", TokenService::StsExchange, {.body = "<xml/>"}, rejected("gcp_workload_identity", "23bb851a"), 0},
      {"exchange negative lifetime", TokenService::StsExchange, {.body = R"({"access_token":"t","expires_in":-3})"},
       rejected("gcp_workload_identity", "23bb851a"), 0},
      {"exchanged token not a header value", TokenService::StsExchange, {.body = R"({"access_token":"t\r\nx: y"})"},
       rejected("gcp_workload_identity", "9a1ae357"), 0},
      {"impersonation 403", TokenService::Impersonation, {.status = 403}, rejected("gcp_workload_identity", "00d98509"), 1},
      {"impersonation garbage", TokenService::Impersonation, {.body = R"({"access_token":"snake_case"})"},
       rejected("gcp_workload_identity", "092538d2"), 1},
  };
  for (const Case& c : cases) {
    // A fake per row starts the impersonation count at zero. Both URLs have to be pointed at it
    // below, because account() fills in those of fake_.
    LlmProviderFake fake("unused");
    fake.set_knobs(c.service, c.knobs);
    ExternalAccount a = account(SubjectTokenFile{file_with(kSubject)}, true);
    a.token_url = fake.url("/v1/token");
    a.service_account_impersonation_url = fake.url("/v1/projects/-/serviceAccounts/sa:generateAccessToken");
    EXPECT_EQ(bearer_of(applied(*strategy(std::move(a)))), c.error) << c.name;
    EXPECT_EQ(fake.requests_to(TokenService::Impersonation).size(), static_cast<std::size_t>(c.impersonations)) << c.name;
  }
}

}  // namespace
}  // namespace verided::pellix::llm::google
