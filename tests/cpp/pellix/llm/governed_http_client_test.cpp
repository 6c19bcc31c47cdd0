// The governance gate on direct model egress, against the real posture switch and a real
// server on loopback: while governance is required only an explicit opt-out lets a request
// be built, and a refused request never reaches the network.
#include "pellix/llm/governed_http_client.hpp"

#include <gtest/gtest.h>

#include "governance/posture/posture.hpp"
#include "support/posture_guard.hpp"
#include "observability/diag.hpp"
#include "support/build_client.hpp"
#include "support/run_task.hpp"
#include "support/test_server.hpp"

namespace verided::pellix::llm {
namespace {

namespace posture = governance::posture;
using testing::ServerReply;
using testing::ServerRequest;
using testing::TestServer;

constexpr std::string_view kExpectedRefusal =
    "A bare un-governed real-egress client was constructed while the VERIDED_GOVERNANCE_REQUIRED\n"
    "posture is active \u2014 a direct model call must not bypass governance unless explicitly\n"
    "allowed. Remedies for the verided-pellix LlmClient, whose direct model egress this posture gates:\n"
    "(1) make the model call through a governed surface \u2014 a Pellix Agent or a GovernedAgentRuntime\n"
    "carrying the (governance, role_address) pair \u2014 instead of a bare LlmClient; or\n"
    "(2) construct the client with ungoverned=True to opt this latency/cost-sensitive path out of\n"
    "governance.";

using verided::testing::PostureGuard;

class GovernanceGate : public ::testing::Test {
 protected:
  TestServer server{[](const ServerRequest&) { return ServerReply{.body = "{}"}; }};
  std::shared_ptr<http::HttpClient> client = std::make_shared<http::HttpClient>(testing::build_client());

  url::Url endpoint() const {
    return url::Url::parse("http://127.0.0.1:" + std::to_string(server.port()) + "/v1/chat/completions").value();
  }
  // Sends what the gate handed out, as the dispatch would.
  int send(const GovernedHttpClient& gated, Result<http::Request, std::string> request) {
    if (!request) return -1;
    auto reply = async::testing::run_task(gated.client()->send(std::move(*request)));
    return reply ? reply->status : 0;
  }
};

TEST_F(GovernanceGate, RequiredPostureRefusesUnsetAndFalseAtEveryPointWithoutTraffic) {
  PostureGuard required(true);
  for (std::optional<bool> opt_out : {std::optional<bool>{}, std::optional<bool>{false}}) {
    GovernedHttpClient gated(client);
    if (opt_out) gated.set_ungoverned(*opt_out);
    EXPECT_EQ(gated.check_egress(), std::string(kExpectedRefusal));
    auto get = gated.get(endpoint());
    auto post = gated.post(endpoint());
    ASSERT_FALSE(get);
    ASSERT_FALSE(post);
    EXPECT_EQ(get.error(), kExpectedRefusal);
    EXPECT_EQ(post.error(), kExpectedRefusal);
    EXPECT_EQ(send(gated, std::move(post)), -1);
  }
  EXPECT_EQ(client_gate_refusal(), kExpectedRefusal);
  EXPECT_EQ(server.accepted(), 0);
  EXPECT_EQ(client->connections_opened(), 0u);
}

TEST_F(GovernanceGate, OptOutPassesUnderTheRequiredPostureWithoutAWarningFromTheGate) {
  PostureGuard required(true);
  auto capture = observability::CaptureSink::install();
  GovernedHttpClient gated(client);
  gated.set_ungoverned(true);
  EXPECT_EQ(gated.check_egress(), std::nullopt);
  EXPECT_EQ(send(gated, gated.post(endpoint())), 200);
  EXPECT_EQ(send(gated, gated.get(endpoint())), 200);
  EXPECT_EQ(server.requests(), 2);
  EXPECT_TRUE(capture->events().empty());
  capture->uninstall();
}

TEST_F(GovernanceGate, PostureIsReadAfreshAtEveryTest) {
  GovernedHttpClient gated(client);
  {
    PostureGuard off(false);
    EXPECT_EQ(gated.check_egress(), std::nullopt);
    EXPECT_EQ(send(gated, gated.post(endpoint())), 200);
  }
  {
    PostureGuard on(true);
    EXPECT_EQ(send(gated, gated.post(endpoint())), -1);
  }
  EXPECT_EQ(server.requests(), 1);
}

TEST(DistillerEgressCheck, RefusesWithItsRemedyOrReportsTheOptOutOncePerProcess) {
  {
    PostureGuard off(false);
    EXPECT_EQ(distiller_egress_check(std::nullopt), std::nullopt);
  }
  PostureGuard required(true);
  const auto refusal = distiller_egress_check(std::nullopt);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal, std::string(posture::kRefusalText) + std::string(kDistillerRemedy));
  EXPECT_TRUE(refusal->ends_with("egress \u2014 supplying it does NOT satisfy this posture."));
  EXPECT_EQ(distiller_egress_check(false), refusal);

  auto capture = observability::CaptureSink::install();
  EXPECT_EQ(distiller_egress_check(true), std::nullopt);
  EXPECT_EQ(distiller_egress_check(true), std::nullopt);
  const auto reports = capture->events_for("verided_core::governance_posture");
  capture->uninstall();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].message.find("EXPLICITLY opted out of it at GovernedDistiller(...)"), std::string::npos)
      << reports[0].message;
}

}  // namespace
}  // namespace verided::pellix::llm
