/*
 * Sends requests through a router whose only route sits behind the origin and host gate, and
 * checks the reply, the handler's run count and the logged warning together. The origin is judged
 * before the host. A refusal is a 403 that never reaches the handler and logs one warning; an
 * accepted request logs none.
 */
#include "velder/channels/origin_gate.hpp"

#include <gtest/gtest.h>

#include "channel_test_support.hpp"
#include "redact/log_safety.hpp"
#include "support/event_capture.hpp"

namespace verided::velder::channels {
namespace {

using velder::testing::call;
using velder::testing::request_with;

// The handler adds to `runs`, which the test keeps a pointer to, so a refusal can be shown to stop
// the request rather than only change its status.
Router gated(McpHttpConfig config, std::shared_ptr<int> runs) {
  Router router;
  EXPECT_TRUE(router.route("/mcp/message", MethodRouter::post(velder::testing::counting_handler(runs))));
  router.layer(origin_host_gate(std::move(config)));
  return router;
}

// One row of the decision table. An empty `warning` means that no event may be logged, and an
// empty `headers` list is a request without Origin or Host.
struct GateCase {
  OriginSet origins;
  OriginSet hosts;
  bool allow_absent;
  std::vector<http::Header> headers;
  std::uint16_t status;
  std::string body;
  std::string warning;
};

TEST(OriginHostGate, Decisions) {
  const std::string kAbsentWarning =
      "mcp.http.upgrade.rejected.origin_absent: the request sent no Origin header; pass "
      "VelderConfig(mcp_allow_absent_origin=True) to serve non-browser MCP clients without widening "
      "mcp_allowed_origins to the \"*\" wildcard";
  const std::vector<GateCase> cases{
      {{"*"}, {}, false, {}, 200, "ok", ""},  // the wildcard covers the absent Origin
      {{"*", "https://a"}, {}, false, {{"origin", "*"}}, 200, "ok", ""},
      {{"*", "https://a"}, {}, false, {{"origin", "https://a"}}, 200, "ok", ""},
      {{"*", "https://a"}, {}, false, {{"origin", "https://b"}}, 403, "origin not allowed",
       "mcp.http.upgrade.rejected.origin_not_allowed"},
      {{}, {}, true, {}, 200, "ok", ""},
      {{}, {}, true, {{"origin", "https://a"}}, 403, "origin not allowed", "mcp.http.upgrade.rejected.origin_not_allowed"},
      {{"https://a"}, {}, false, {{"origin", "https://\xc3\xa9"}}, 403, "origin not allowed",
       "mcp.http.upgrade.rejected.origin_unreadable"},
      {{"https://a"}, {}, false, {}, 403, "origin required", kAbsentWarning},
      {{"https://a"}, {"api.local"}, false, {{"origin", "https://a"}}, 403, "host not allowed",
       "mcp.http.upgrade.rejected.host_not_allowed"},
      {{"https://a"}, {"api.local"}, false, {{"origin", "https://a"}, {"host", "api.local"}}, 200, "ok", ""},
      {{"https://a"}, {"*"}, false, {{"origin", "https://a"}, {"host", "x"}}, 200, "ok", ""},
      // The origin is judged first: one warning, the host never looked at.
      {{"https://a"}, {"api.local"}, false, {{"origin", "https://b"}}, 403, "origin not allowed",
       "mcp.http.upgrade.rejected.origin_not_allowed"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const GateCase& c = cases[i];
    auto runs = std::make_shared<int>(0);
    Router router = gated(McpHttpConfig::make(c.origins, c.hosts, c.allow_absent), runs);
    // The capture must exist before the call, or the warning would be missed. It is made per row,
    // so events of earlier rows are not counted.
    verided::testing::DiagCapture diag;
    Response r = call(router, request_with("POST", "/mcp/message", c.headers));
    EXPECT_EQ(r.status, c.status) << i;
    EXPECT_EQ(r.body, c.body) << i;
    EXPECT_EQ(*runs, c.status == 200 ? 1 : 0) << i;
    auto warnings = diag.events_for("verided_velder::mcp::sse");
    // This has to stop the test on a wrong count, because the checks below index the first
    // warning.
    ASSERT_EQ(warnings.size(), c.warning.empty() ? 0u : 1u) << i;
    if (c.warning.empty()) continue;
    EXPECT_EQ(warnings[0].message, c.warning) << i;
    EXPECT_EQ(*warnings[0].field("path"), "/mcp/message");
    // A fingerprint of the origin is logged only when a readable origin was refused. The absent,
    // unreadable and host refusals carry none.
    const bool has_origin_fp = warnings[0].field("origin_fp") != nullptr;
    EXPECT_EQ(has_origin_fp, c.warning.ends_with("origin_not_allowed")) << i;
    if (c.warning.ends_with("host_not_allowed")) {
      // The row refused for its host sends no Host header, yet the warning still has the field.
      ASSERT_NE(warnings[0].field("host_fp"), nullptr);
      EXPECT_EQ(*warnings[0].field("host_fp"), redact::log_safety::fingerprint(""));
    }
  }
}

}  // namespace
}  // namespace verided::velder::channels
