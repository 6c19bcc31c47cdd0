// Azure Entra tokens: the workload mode against the fake's Entra ID endpoint under its real
// host name, the managed mode against its instance metadata service, the api-key mode, the
// tenant id check and the choice of mode from the environment.
#include "pellix/llm/azure_entra.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "pellix/llm/auth_test_support.hpp"
#include "pellix/llm/fingerprint.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/manual_clock.hpp"
#include "support/token_client_seam.hpp"
#include "url/percent_encoding.hpp"

namespace verided::pellix::llm::azure {
namespace {

using namespace std::chrono_literals;
using llm::testing::applied;
using llm::testing::auth_events;
using llm::testing::bearer_of;
using llm::testing::expect_no_secret_in_events;
using llm::testing::invalidated;
using llm::testing::rejected;
using verided::testing::LlmProviderFake;
using verided::testing::ManualClock;
using verided::testing::seam_client;
using verided::testing::TokenService;
using verided::testing::TokenServiceKnobs;

// Each token test follows one path: the fixture writes a token file or scripts a fake's reply,
// builds a strategy whose client is redirected to that fake's port, applies it to a probe request
// and compares the resulting bearer or error as text. Two fakes stand for the two token sources,
// one with a TLS certificate and one without. A manual clock decides when a cached token is due
// for renewal, and the fakes' counters show whether a new one was fetched. The remaining tests
// need no server: they check the key header, the tenant check, and the mode picked from
// process-wide environment variables, which are saved and restored around each test.
constexpr std::string_view kTenant = "contoso.onmicrosoft.com";
constexpr std::string_view kFederated = "eyJfederated.token.value";

// The number is the position of the token among those the fake has issued for that service,
// starting at 1, so an expected bearer also tells how many were issued before.
std::string bearer(TokenService service, int n) { return "Bearer " + LlmProviderFake::issued_token(service, n); }
std::string enc(std::string_view v) { return url::percent_encode(v, url::EncodeSet::FormUrlencoded); }

// Owns the two fakes, the clock and a scratch directory for token files. Each call of workload or
// managed returns a new strategy, so no token cached by an earlier one can hide a request.
class AzureEntraTest : public ::testing::Test {
 protected:
  // The certificate carries the real host name because the client still asks for that name while
  // its connection goes to loopback.
  AzureEntraTest()
      : identity_(verided::testing::make_self_signed("login.microsoftonline.com")), fake_("unused", &identity_),
        imds_("unused") {
    fake_.expect({.federated_token = std::string(kFederated)});
    // Process id and test name keep the directories apart when several test processes run at once.
    dir_ = std::filesystem::temp_directory_path() /
           ("entra-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  ~AzureEntraTest() override { std::filesystem::remove_all(dir_); }
  // Each call writes a new file, so one test can hold several. Binary mode keeps line ends as
  // given, and the temporary stream is closed at the end of its statement, before the path is
  // returned.
  std::string file_with(std::string_view content) {
    const auto path = dir_ / ("federated-" + std::to_string(++files_));
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::shared_ptr<const AuthStrategy> workload(std::string token_file, const ManualClock& clock) {
    AzureEntraMode mode = WorkloadMode{std::string(kTenant), "app-client-id", std::move(token_file)};
    // The client configuration is derived from the mode, so this has to come before the mode is
    // moved into the strategy on the next line. The certificate is handed to the client so that it
    // accepts the fake's self-signed identity.
    TokenTransport transport{seam_client(entra_client_config(mode), fake_.port(), &identity_.cert_pem), clock.wall()};
    return azure_entra_auth(std::move(mode), std::move(transport)).value();
  }
  // Port 0 stands for the metadata fake's own port; a test passes another one to reach a port
  // where nobody listens.
  std::shared_ptr<const AuthStrategy> managed(std::optional<std::string> client_id, const ManualClock& clock,
                                              std::uint16_t port = 0) {
    AzureEntraMode mode = ManagedMode{std::move(client_id)};
    TokenTransport transport{seam_client(entra_client_config(mode), port ? port : imds_.port()), clock.wall()};
    return azure_entra_auth(std::move(mode), std::move(transport)).value();
  }

  // This must stay declared before fake_, which receives its address: members are built in
  // declaration order and destroyed in reverse.
  verided::testing::TlsIdentity identity_;
  LlmProviderFake fake_;
  LlmProviderFake imds_;
  ManualClock clock_;
  std::filesystem::path dir_;
  int files_ = 0;
};

TEST_F(AzureEntraTest, TheWorkloadModePresentsTheFederatedTokenToTheTenantEndpoint) {
  auto sink = observability::CaptureSink::install(observability::Level::Trace);
  // The file ends in a line break, as token files often do. The body expected below has the token
  // without it, so the strategy must trim before it encodes.
  auto auth = workload(file_with(std::string(kFederated) + "\r\n"), clock_);
  EXPECT_EQ(bearer_of(applied(*auth)), bearer(TokenService::EntraToken, 1));
  const auto seen = fake_.requests_to(TokenService::EntraToken);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/contoso.onmicrosoft.com/oauth2/v2.0/token");
  // The host header keeps the public name although the connection went to the fake.
  EXPECT_EQ(seen[0].header("host"), "login.microsoftonline.com");
  EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
  // The comparison is on the raw body, so the order of the fields and their form encoding are
  // fixed as well as their values.
  EXPECT_EQ(seen[0].body,
            fmt::format("grant_type=client_credentials&client_id=app-client-id&client_assertion_type={}"
                        "&client_assertion={}&scope={}",
                        enc("urn:ietf:params:oauth:client-assertion-type:jwt-bearer"), enc(kFederated),
                        enc(kCognitiveServicesScope)));
  const std::string identity = "auth_strategy_kind=azure_entra mode=workload tenant_hash=" + value_fingerprint(kTenant);
  // Comparing whole vectors also demands that nothing else was logged for this target. The tenant
  // appears only as a fingerprint.
  EXPECT_EQ(auth_events(*sink), (std::vector<std::string>{"INFO auth.azure_entra.mint.start " + identity,
                                                          "INFO auth.azure_entra.mint.ok " + identity + " latency_ms"}));
  // The body check uses the same constant on both sides and would not notice a typo in it. The
  // fixed length catches a lost or added character.
  EXPECT_EQ(kCognitiveServicesScope.size(), 44u);
  expect_no_secret_in_events(*sink, {std::string(kFederated), "entra-token-", std::string(kTenant)});
  sink->uninstall();
}

TEST_F(AzureEntraTest, WorkloadFailuresCarryTheirCodes) {
  struct Case {
    std::string_view name;
    std::optional<std::string> file;  // nullopt: a path that does not exist
    TokenServiceKnobs knobs;
    std::string outcome;
    // False for failures found while reading the token file, which must end before any request is
    // sent.
    bool reaches_endpoint;
  };
  // The first three rows fail locally: a missing file and invalid UTF-8 share a code, while a
  // blank file has its own. A lifetime given as text is refused here with the same code as a body
  // that is not JSON, unlike in the managed mode. A missing lifetime is accepted; its token is
  // number 3 because the two scripted bodies took 1 and 2 and the 401 took none.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, {}, rejected("azure_entra", "5aed73f6"), false},
      {"not utf-8", std::string("\xc3\x28"), {}, rejected("azure_entra", "5aed73f6"), false},
      {"only white space", " \n\t\r\n", {}, rejected("azure_entra", "78e886ad"), false},
      {"401", std::string(kFederated), {.status = 401}, rejected("azure_entra", "1598d8ff"), true},
      {"garbage", std::string(kFederated), {.body = "<html>"}, rejected("azure_entra", "5fcde894"), true},
      {"lifetime as text", std::string(kFederated), {.body = R"({"access_token":"t","expires_in":"3600"})"},
       rejected("azure_entra", "5fcde894"), true},
      // The fake numbers every 2xx reply, the two scripted bodies above included.
      {"no lifetime", std::string(kFederated), {.expires_in = std::nullopt}, bearer(TokenService::EntraToken, 3), true},
  };
  // One text serves all failing rows, so the event tells that minting failed but not why; the code
  // is found only in the returned error.
  const std::string error_event =
      "ERROR auth.azure_entra.mint.error auth_strategy_kind=azure_entra mode=workload tenant_hash=" +
      value_fingerprint(kTenant) + " latency_ms";
  for (const Case& c : cases) {
    fake_.set_knobs(TokenService::EntraToken, c.knobs);
    // The fake's request list grows over the whole loop, so each row compares with the count taken
    // just before it.
    const std::size_t before = fake_.requests().size();
    auto sink = observability::CaptureSink::install();
    EXPECT_EQ(bearer_of(applied(*workload(c.file ? file_with(*c.file) : (dir_ / "absent").string(), clock_))),
              c.outcome)
        << c.name;
    EXPECT_EQ(fake_.requests().size() > before, c.reaches_endpoint) << c.name;
    if (!c.outcome.starts_with("Bearer")) {
      // Only the last event is compared, which leaves room for a start event before it.
      EXPECT_EQ(auth_events(*sink).back(), error_event) << c.name;
    }
    sink->uninstall();
  }
  AzureEntraMode mode = WorkloadMode{std::string(kTenant), "id", file_with(kFederated)};
  // The temporary fake is gone at the end of this statement, which leaves a port number that
  // nobody should be listening on.
  const std::uint16_t closed_port = LlmProviderFake("unused").port();
  // The mode is copied, not moved, because the other argument reads it in the same call and the
  // order in which arguments are evaluated is not fixed.
  auto unreachable = azure_entra_auth(mode, TokenTransport{seam_client(entra_client_config(mode), closed_port,
                                                                      &identity_.cert_pem)});
  EXPECT_EQ(bearer_of(applied(**unreachable)), rejected("azure_entra", "173cf99d"));
}

TEST_F(AzureEntraTest, TheManagedModeAsksTheInstanceMetadataService) {
  auto sink = observability::CaptureSink::install();
  // The two calls build separate strategies, one without and one with a client id. Each has to
  // fetch its own token, hence numbers 1 and 2.
  EXPECT_EQ(bearer_of(applied(*managed(std::nullopt, clock_))), bearer(TokenService::AzureImds, 1));
  EXPECT_EQ(bearer_of(applied(*managed("user-assigned-id", clock_))), bearer(TokenService::AzureImds, 2));
  const auto seen = imds_.requests_to(TokenService::AzureImds);
  ASSERT_EQ(seen.size(), 2u);
  const std::string base = "/metadata/identity/oauth2/token?api-version=2018-02-01&resource=" + enc(kCognitiveServicesScope);
  EXPECT_EQ(seen[0].target, base);
  // The client id is added as the last query parameter, and only when one was given.
  EXPECT_EQ(seen[1].target, base + "&client_id=user-assigned-id");
  EXPECT_EQ(seen[0].header("host"), "169.254.169.254");
  EXPECT_EQ(seen[0].header("metadata"), "true");
  const auto events = auth_events(*sink);
  // Two events for each strategy, start then ok, so the starts are at index 0 and 2. Without a
  // client id the tenant_hash field reads <system>; with one it holds the fingerprint of that id,
  // as this mode has no tenant.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], "INFO auth.azure_entra.mint.start auth_strategy_kind=azure_entra mode=managed tenant_hash=<system>");
  EXPECT_EQ(events[2], "INFO auth.azure_entra.mint.start auth_strategy_kind=azure_entra mode=managed tenant_hash=" +
                           value_fingerprint("user-assigned-id"));
  sink->uninstall();

  struct Failure {
    TokenServiceKnobs knobs;
    std::string outcome;
  };
  // The 500 has its own code. A body cut short and valid JSON without an access_token share
  // another.
  for (const Failure& f : std::vector<Failure>{{{.status = 500}, rejected("azure_entra", "6dbf01d1")},
                                               {{.body = "{"}, rejected("azure_entra", "04af8148")},
                                               {{.body = R"({"expires_in":"60"})"}, rejected("azure_entra", "04af8148")}}) {
    imds_.set_knobs(TokenService::AzureImds, f.knobs);
    EXPECT_EQ(bearer_of(applied(*managed(std::nullopt, clock_))), f.outcome);
  }
  const std::uint16_t closed_port = LlmProviderFake("unused").port();
  EXPECT_EQ(bearer_of(applied(*managed(std::nullopt, clock_, closed_port))), rejected("azure_entra", "c2918aaf"));
}

TEST_F(AzureEntraTest, TheInstanceMetadataLifetimeIsReadLeniently) {
  struct Case {
    std::string expires_in_member;  // empty: no member
    // Seconds for which the token must count as valid. A value that cannot be used, or none at
    // all, gives 3600.
    std::int64_t lifetime;
  };
  // Whole numbers are taken bare or quoted, with an optional plus sign. Negative, fractional,
  // exponent, blank-led, empty and null values fall back to 3600, and so does
  // 18446744073709551616, which is 2 to the power of 64 and one more than an unsigned 64-bit
  // integer can hold.
  const std::vector<Case> cases = {
      {R"("86399")", 86399}, {"86399", 86399}, {R"("+60")", 60}, {R"("-5")", 3600}, {R"("1e3")", 3600},
      {R"("")", 3600},       {"1.5", 3600},    {"null", 3600},   {"", 3600},        {R"(" 60")", 3600},
      {"-1", 3600},          {R"("18446744073709551616")", 3600},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    // The member is raw JSON text, so its quotes matter: a quoted 60 is a string and a bare one a
    // number. An empty text leaves the member out altogether.
    const std::string body = c.expires_in_member.empty()
                                 ? R"({"access_token":"imds"})"
                                 : R"({"access_token":"imds","expires_in":)" + c.expires_in_member + "}";
    imds_.set_knobs(TokenService::AzureImds, {.body = body});
    auto auth = managed(std::nullopt, clock);
    // The counter runs on across the rows, so each row measures from its own starting value.
    const int before = imds_.issued(TokenService::AzureImds);
    ASSERT_EQ(bearer_of(applied(*auth)), "Bearer imds") << body;
    // Renewal is due once 60 seconds are left. For 86399 the clock moves 86338 seconds, which
    // leaves 61, and the cached token is still used. For a lifetime of 60 the step is -1 second,
    // which again leaves 61.
    clock.advance(std::chrono::seconds(c.lifetime) - 61s);
    ASSERT_TRUE(applied(*auth));
    EXPECT_EQ(imds_.issued(TokenService::AzureImds), before + 1) << body;
    // One more second brings the rest to exactly 60, so the next apply must fetch a second token.
    // Together with the check before, this pins the limit to the second.
    clock.advance(1s);
    ASSERT_TRUE(applied(*auth));
    EXPECT_EQ(imds_.issued(TokenService::AzureImds), before + 2) << body;
  }
}

TEST(AzureEntraApiKey, TheKeyGoesIntoTheApiKeyHeaderWithoutAnyTraffic) {
  // No transport is passed: the key is known from the start and nothing has to be fetched.
  auto auth = azure_entra_auth(ApiKeyMode{core::SecretText("azure-key-1")}).value();
  auto r = applied(*auth);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers.get("api-key"), "azure-key-1");
  EXPECT_FALSE(r->headers.contains("authorization"));
  // Invalidating succeeds in this mode although there is no token to drop, so callers need no
  // special case for it.
  EXPECT_TRUE(invalidated(*auth));
  EXPECT_EQ(auth->auth_strategy_kind(), "azure_entra");
  // A space inside the key is refused with this message too. The error gives only the length, 9
  // for this key, and never the key itself.
  auto spaced = applied(*azure_entra_auth(ApiKeyMode{core::SecretText("azure key")}).value());
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error().to_string(),
            "auth strategy 'azure_entra' api_key contains a control character or non-ASCII byte (len=9)");
}

// The tenant id is spliced into the token endpoint's path: only a GUID or a domain name.
TEST(AzureEntraTenant, OnlyAGuidOrADomainNameIsAccepted) {
  for (std::string_view ok : {"72f988bf-86f1-41af-91ab-2d7cd011db47", "contoso.onmicrosoft.com", "common", "a-b.c"}) {
    EXPECT_TRUE(is_valid_tenant_id(ok)) << ok;
    // Building the strategy does not open the token file. It is read on apply, so a made-up path
    // is enough to test the tenant check alone.
    EXPECT_TRUE(azure_entra_auth(WorkloadMode{std::string(ok), "id", "/f"})) << ok;
  }
  // Each value could change the URL if spliced in: dots and slashes move the path, a question mark
  // or hash ends it, a percent sign brings in an escape, and line breaks could split the request.
  // Empty labels, as in a..b, .a and a., are refused as well.
  for (std::string_view bad : {"", "..", "../other-tenant", "a..b", ".a", "a.", "a/b", "a?b=c", "a#b", "ten ant",
                               "a%2Fb", "t\xc3\xa9nant", "a\r\nb"}) {
    EXPECT_FALSE(is_valid_tenant_id(bad)) << bad;
    auto refused = azure_entra_auth(WorkloadMode{std::string(bad), "id", "/f"});
    ASSERT_FALSE(refused) << bad;
    // The refusal happens at construction, and the error shows a fingerprint in place of the
    // rejected text.
    EXPECT_EQ(refused.error().to_string(),
              fmt::format("auth strategy 'azure_entra' rejected by upstream (fingerprint: {})", value_fingerprint(bad)));
  }
}

// Isolates tests that change environment variables, which belong to the whole process. Whatever
// was set before a test is put back after it, whether the test passed or not.
class AzureEntraEnv : public ::testing::Test {
 protected:
  // This list drives saving, clearing and restoring. A further variable read by the mode choice
  // has to be added here, or its value on the host would leak into the cases.
  static constexpr const char* kVariables[] = {"AZURE_OPENAI_API_KEY", "AZURE_FEDERATED_TOKEN_FILE", "AZURE_TENANT_ID",
                                               "AZURE_CLIENT_ID", "AZURE_USE_MANAGED_IDENTITY"};
  void SetUp() override {
    for (const char* name : kVariables)
      if (const char* v = std::getenv(name)) saved_[name] = v;
  }
  // Everything is cleared first, so variables that a test set but that were absent before end up
  // unset again.
  void TearDown() override { set({}); for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1); }
  // Clears all listed variables before setting the given ones, so no case inherits from the one
  // before. An empty value is set as empty, which is not the same as unset.
  static void set(const std::map<std::string, std::string>& vars) {
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
  }
  std::map<std::string, std::string> saved_;
};

TEST_F(AzureEntraEnv, TheModeFollowsTheFailClosedPrecedence) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string mode;
  };
  // A non-empty API key wins, and an empty one counts as absent. Workload needs file, tenant and
  // client id together; a client id without the file means managed, while file and tenant without
  // a client id are an error, not a fallback. The switch matters only when there is no client id:
  // the value yes is an error alone but is ignored next to one. Case and surrounding white space
  // in the switch are ignored.
  const std::vector<Case> cases = {
      {{{"AZURE_OPENAI_API_KEY", "k"}, {"AZURE_FEDERATED_TOKEN_FILE", "/f"}, {"AZURE_TENANT_ID", "t"},
        {"AZURE_CLIENT_ID", "c"}},
       "api_key"},
      {{{"AZURE_OPENAI_API_KEY", ""}, {"AZURE_FEDERATED_TOKEN_FILE", "/f"}, {"AZURE_TENANT_ID", "t"},
        {"AZURE_CLIENT_ID", "c"}},
       "workload t c /f"},
      {{{"AZURE_CLIENT_ID", "c"}}, "managed c"},
      {{{"AZURE_CLIENT_ID", "c"}, {"AZURE_TENANT_ID", "t"}}, "managed c"},
      {{{"AZURE_FEDERATED_TOKEN_FILE", "/f"}, {"AZURE_TENANT_ID", "t"}},
       "auth strategy 'azure_entra' has no credential configured"},
      {{{"AZURE_USE_MANAGED_IDENTITY", "1"}}, "managed <system>"},
      {{{"AZURE_USE_MANAGED_IDENTITY", "true"}}, "managed <system>"},
      {{{"AZURE_USE_MANAGED_IDENTITY", "TRUE"}}, "managed <system>"},
      {{{"AZURE_USE_MANAGED_IDENTITY", "True"}}, "managed <system>"},
      {{{"AZURE_USE_MANAGED_IDENTITY", " 1"}}, "managed <system>"},
      {{{"AZURE_USE_MANAGED_IDENTITY", "true\n"}}, "managed <system>"},
      {{{"AZURE_USE_MANAGED_IDENTITY", "0"}}, "auth strategy 'azure_entra' has no credential configured"},
      {{{"AZURE_USE_MANAGED_IDENTITY", "FALSE"}}, "auth strategy 'azure_entra' has no credential configured"},
      {{{"AZURE_USE_MANAGED_IDENTITY", "yes"}},
       "auth strategy 'azure_entra' unsupported configuration: AZURE_USE_MANAGED_IDENTITY is \"yes\", which is not a "
       "switch; the known values are \"1\", \"true\", \"0\", \"false\""},
      {{{"AZURE_USE_MANAGED_IDENTITY", "yes"}, {"AZURE_CLIENT_ID", "c"}}, "managed c"},
      {{}, "auth strategy 'azure_entra' has no credential configured"},
  };
  for (const Case& c : cases) {
    set(c.vars);
    auto mode = azure_entra_mode_from_env();
    // Mode and error are both turned into one string, so a single column in the table can hold
    // either outcome.
    std::string shown;
    if (!mode) {
      shown = mode.error().to_string();
    } else if (std::holds_alternative<ApiKeyMode>(*mode)) {
      shown = "api_key";
    } else if (const auto* w = std::get_if<WorkloadMode>(&*mode)) {
      shown = fmt::format("workload {} {} {}", w->tenant_id, w->client_id, w->federated_token_file);
    } else {
      shown = "managed " + std::get<ManagedMode>(*mode).client_id.value_or("<system>");
    }
    EXPECT_EQ(shown, c.mode);
    // The second entry point reads the environment by itself and must agree with the first: a
    // strategy wherever a mode was found, and the very same error text where none was.
    auto auth = azure_entra_from_env();
    EXPECT_EQ(auth ? std::string((*auth)->auth_strategy_kind()) : auth.error().to_string(),
              mode ? "azure_entra" : c.mode);
  }
}

}  // namespace
}  // namespace verided::pellix::llm::azure
