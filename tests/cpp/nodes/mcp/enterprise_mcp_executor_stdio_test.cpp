// EnterpriseMCPExecutorNode over stdio: a small Python MCP server started by the
// allow-listed python3, the child gone once the execution returns, failover from a failing
// stdio service to a healthy HTTP one, and commands the validator refuses.
#include <gtest/gtest.h>

#include "nodes/mcp/mcp_executor_fixture.hpp"
#include "support/mcp_http_fake.hpp"
#include "support/mcp_stdio_fake.hpp"

namespace verided::nodes::mcp {
namespace {

using core::Value;
using core::ValueMap;
using nodes::testing::error_of;
using testing_support::ExecutorTest;

// Runs the executor node against MCP servers started as child processes and checks the tool
// result, the end of the child and the error texts. The suite prepares the Python fake once, and
// each test then registers an endpoint whose last segment selects how the fake behaves. Executions
// go through the inherited fixture, so failover follows shared capabilities just as it does over
// HTTP.
class StdioExecutorTest : public ExecutorTest {
 protected:
  // Called once by GoogleTest before the suite's first test. The endpoints start the fake by
  // module name, so the preparation has to come before any child is started.
  static void SetUpTestSuite() { verided::testing::expose_mcp_stdio_fake(); }
};

TEST_F(StdioExecutorTest, CallsTheToolOnTheChildAndLeavesNoProcessBehind) {
  const std::string id = register_service(verided::testing::mcp_stdio_fake_endpoint("noisy"), {"exec-stdio-a"});
  auto out = execute({{"service_id", Value::from_str(id)},
                      {"tool_name", "echo"},
                      {"tool_args", Value(ValueMap{{"city", "Oslo"}})}});
  ASSERT_TRUE(out.has_value()) << error_of(out);
  const ValueMap& result = *out->find("result")->if_object();
  // The blank after the colon is Python's usual JSON spacing, which shows that the text was
  // written by the child from the arguments it received.
  EXPECT_EQ(result.find("content")->if_array()->front().if_object()->find("text")->as_string().view(),
            R"({"city": "Oslo"})");
  EXPECT_FALSE(out->find("retried")->as_bool());
  // The pid comes from the tool's own answer, so the check concerns the very child that served the
  // call. It runs after the execution has returned, so ending the child is part of the execution.
  EXPECT_TRUE(verided::testing::process_gone(static_cast<pid_t>(*result.find("pid")->if_integer())));
}

TEST_F(StdioExecutorTest, FailsOverFromAFailingChildToAHealthyHttpService) {
  verided::testing::McpHttpFake fake;
  // This child starts and replies, but with a protocol version the client does not support.
  // Failover thus covers a failed handshake as well as a refused connection.
  const std::string requested = register_service(verided::testing::mcp_stdio_fake_endpoint("badversion"),
                                                 {"exec-stdio-fo"});
  const std::string alternate = register_service(fake.url(), {"exec-stdio-fo"});
  auto out = execute({{"service_id", Value::from_str(requested)}, {"tool_name", "echo"}, {"retry_on_failure", true}});
  ASSERT_TRUE(out.has_value()) << error_of(out);
  EXPECT_TRUE(out->find("retried")->as_bool());
  EXPECT_EQ(out->find("service_used")->as_string().view(), alternate);

  // With neither an input nor a configuration value for retry_on_failure, failover is off: the
  // alternate is still registered, yet the first error is returned.
  auto off = execute({{"service_id", Value::from_str(requested)}, {"tool_name", "echo"}});
  EXPECT_EQ(error_of(off), "node execution failed: tool execution failed on " + requested + ": tool call on " +
                               requested + "@stdio://python3/-m/mcp_stdio_fake/badversion: MCP protocol error: server "
                               "negotiated unsupported protocolVersion '2026-07-28'; this client supports: "
                               "2024-11-05, 2025-03-26, 2025-06-18, 2025-11-25");
}

TEST_F(StdioExecutorTest, RefusedCommandsAndTimeoutsFailTheAttempt) {
  struct Case {
    std::string endpoint;
    // Compared as the beginning of the remaining text, so a case may stop early, as the one for sh
    // does before the list of allowed commands.
    std::string tail;
  };
  // The first path segment is taken as the command. An absolute path to python3 therefore yields
  // the command usr and is refused, although python3 itself is allowed.
  const std::vector<Case> cases{
      {"stdio:///usr/bin/python3",
       "MCP transport error: command 'usr' is not in the allowlist and was rejected (fail-closed MCP local-server spawn "
       "safety); allowed commands: python, python3, uv, uvx, node, npx, deno, bun, docker"},
      {"stdio:sh/-c/true", "MCP transport error: command 'sh' is not in the allowlist"},
      {verided::testing::mcp_stdio_fake_endpoint("hang"), "MCP operation timed out after 1000ms"},
  };
  for (const Case& c : cases) {
    const std::string id = register_service(c.endpoint, {"exec-stdio-refused-" + c.endpoint});
    // One second is what the hanging child's message reports as 1000ms, and it keeps that case
    // short. The refused commands fail with their own texts.
    auto out = execute({{"service_id", Value::from_str(id)}, {"tool_name", "echo"}}, {{"timeout_seconds", 1}});
    ASSERT_FALSE(out.has_value()) << c.endpoint;
    const std::string prefix = "node execution failed: tool execution failed on " + id + ": tool call on " + id + "@" +
                               c.endpoint + ": ";
    EXPECT_EQ(error_of(out).rfind(prefix + c.tail, 0), 0u) << error_of(out);
  }
}

}  // namespace
}  // namespace verided::nodes::mcp
