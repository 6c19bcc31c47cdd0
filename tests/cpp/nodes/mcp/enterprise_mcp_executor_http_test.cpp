// EnterpriseMCPExecutorNode over the streamable HTTP transport, against a loopback
// JSON-RPC fake: the call, failover to healthy services of a shared capability, the failure
// texts, the egress posture, and tool arguments that never reach a log.
#include <gtest/gtest.h>

#include <cstdlib>

#include "nodes/mcp/mcp_nodes.hpp"
#include "support/event_capture.hpp"
#include "support/mcp_http_fake.hpp"
#include "support/node_driver.hpp"
#include "support/test_server.hpp"
#include "nodes/mcp/mcp_executor_fixture.hpp"

namespace verided::nodes::mcp {
namespace {

using core::Value;
using core::ValueMap;
using nodes::testing::error_of;
using testing_support::ExecutorTest;

// Runs the executor node against loopback HTTP fakes and checks both sides of a call: the outputs
// or error text it returns, and the requests each fake received. A test registers services through
// the fixture, keeps the ids it hands back and executes with one of them, while shared
// capabilities decide which other services may step in. A fake must therefore stay alive until the
// last execution that could reach it. The URL helper gives the opposite, an endpoint with no
// listener: it starts a server, notes its port and lets it be destroyed before the URL is used.
std::string closed_port_url() {
  std::uint16_t port = 0;
  {
    // The inner scope ends the server's life before the URL is built; without it the port would
    // still answer while the caller connects.
    verided::testing::TestServer gone([](const verided::testing::ServerRequest&) { return verided::testing::ServerReply{}; });
    port = gone.port();
  }
  return "http://127.0.0.1:" + std::to_string(port) + "/mcp";
}

TEST_F(ExecutorTest, CallsTheToolAfterTheHandshakeAndNeverLogsItsArguments) {
  verided::testing::McpHttpFake fake;
  const std::string id = register_service(fake.url(), {"exec-http-a"});
  // Constructed before the execution so that events raised during the call are captured.
  verided::testing::DiagCapture capture;
  auto out = execute({{"service_id", Value::from_str(id)},
                      {"tool_name", "echo"},
                      {"tool_args", Value(ValueMap{{"password", "hunter2-secret"}})}});
  ASSERT_TRUE(out.has_value()) << error_of(out);
  EXPECT_EQ(out->find("service_used")->as_string().view(), id);
  EXPECT_FALSE(out->find("retried")->as_bool());
  // Only a lower bound is checked, since a loopback call can finish within the same millisecond
  // and report 0.
  EXPECT_GE(*out->find("execution_time_ms")->if_integer(), 0);
  const ValueMap& result = *out->find("result")->if_object();
  EXPECT_EQ(result.find("isError")->debug(), "Bool(false)");
  // Comparing the whole list fixes the order and also fails on an extra request, such as a second
  // handshake or a repeated call.
  EXPECT_EQ(fake.methods(), (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call"}));
  // The secret must really have been sent, or the log check below would pass without proving
  // anything. The last request is the tools/call, as the list above shows.
  EXPECT_NE(fake.requests().back().body.find(R"("arguments":{"password":"hunter2-secret"})"), std::string::npos);
  // Messages and field values are both searched, because an argument could leak through either. A
  // failing field prints its name only.
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.message.find("hunter2"), std::string::npos) << event.message;
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find("hunter2"), std::string::npos) << field.name;
  }
}

TEST_F(ExecutorTest, ArgumentsKeepTheirShapeAndDefaultToAnEmptyObject) {
  verided::testing::McpHttpFake fake;
  const std::string id = register_service(fake.url(), {"exec-http-args"});
  // No tool_args input is given here, yet the request still carries an arguments member, as an
  // empty object.
  ASSERT_TRUE(execute({{"service_id", Value::from_str(id)}, {"tool_name", "echo"}}).has_value());
  EXPECT_NE(fake.requests().back().body.find(R"("arguments":{})"), std::string::npos);
  // An array goes out as an array with its element types kept: 1 stays a number and is neither
  // quoted nor wrapped in an object.
  ASSERT_TRUE(execute({{"service_id", Value::from_str(id)},
                       {"tool_name", "echo"},
                       {"tool_args", Value(core::Array{Value(1), Value("two")})}})
                  .has_value());
  EXPECT_NE(fake.requests().back().body.find(R"("arguments":[1,"two"])"), std::string::npos);
}

TEST_F(ExecutorTest, FailoverTriesOnlyHealthyServicesSharingACapability) {
  verided::testing::McpHttpFake failing;
  verided::testing::McpHttpFake answering;
  verided::testing::McpHttpFake bystander;
  // The requested service carries both capabilities, so a candidate needs to share just one of
  // them. Its closed port makes the first attempt fail and starts the failover.
  const std::string requested = register_service(closed_port_url(), {"exec-fo-x", "exec-fo-y"});
  // This service and the unrelated one point at the same fake, so a single check for an empty
  // request log covers both.
  const std::string unhealthy = register_service(bystander.url(), {"exec-fo-x"});
  mark_unhealthy(unhealthy);
  const std::string unrelated = register_service(bystander.url(), {"exec-fo-z"});
  const std::string broken = register_service(failing.url(), {"exec-fo-y"});
  // This service still counts as healthy in the registry, since only its answers fail. It remains
  // a candidate, which is why two failover services are counted further down.
  failing.fail_everything = true;
  const std::string healthy = register_service(answering.url(), {"exec-fo-x"});

  auto out = execute({{"service_id", Value::from_str(requested)}, {"tool_name", "echo"}, {"retry_on_failure", true}});
  ASSERT_TRUE(out.has_value()) << error_of(out);
  EXPECT_TRUE(out->find("retried")->as_bool());
  // Holds whichever candidate is tried first: the broken one cannot succeed, so the run has to end
  // on this one.
  EXPECT_EQ(out->find("service_used")->as_string().view(), healthy);
  EXPECT_TRUE(bystander.requests().empty());

  // Off by configuration, on by input; input wins.
  auto off = execute({{"service_id", Value::from_str(requested)}, {"tool_name", "echo"}, {"retry_on_failure", false}},
                     {{"retry_on_failure", true}});
  ASSERT_FALSE(off.has_value());
  const std::string text = error_of(off);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // prefix stops before the port, which differs from run to run.
  EXPECT_EQ(text.rfind("node execution failed: tool execution failed on " + requested + ": tool call on " + requested +
                           "@http://127.0.0.1:",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("MCP connection error: failed to connect to"), std::string::npos) << text;

  // Both candidates now fail, the broken one and the formerly answering one, which gives the 2 in
  // the text. No retry input is passed, so the configuration alone turns failover on.
  answering.fail_everything = true;
  auto all_failed = execute({{"service_id", Value::from_str(requested)}, {"tool_name", "echo"}},
                            {{"retry_on_failure", true}});
  ASSERT_FALSE(all_failed.has_value());
  // The cause quoted after the count belongs to the requested service, not to the failover service
  // tried last.
  EXPECT_EQ(error_of(all_failed).rfind("node execution failed: tool execution failed on " + requested +
                                           " and all 2 failover services: tool call on " + requested + "@",
                                       0),
            0u)
      << error_of(all_failed);
}

TEST_F(ExecutorTest, AttemptErrorsNameTheServiceAndEndpoint) {
  // Registration accepts an endpoint with a scheme the executor cannot use; the error appears only
  // when the tool is called.
  const std::string local = register_service("local:service-a", {"exec-err"});
  EXPECT_EQ(error_of(execute({{"service_id", Value::from_str(local)}, {"tool_name", "t"}})),
            "node execution failed: tool execution failed on " + local + ": tool call on " + local +
                "@local:service-a: MCP connection error: unsupported MCP service endpoint scheme: local:service-a");
  // Nothing follows the slashes, so there is no command to start and the endpoint itself is
  // reported as invalid.
  const std::string empty_command = register_service("stdio:///", {"exec-err-2"});
  EXPECT_EQ(error_of(execute({{"service_id", Value::from_str(empty_command)}, {"tool_name", "t"}})),
            "node execution failed: tool execution failed on " + empty_command + ": tool call on " + empty_command +
                "@stdio:///: MCP connection error: invalid stdio endpoint: stdio:///");
  const std::string credentials = register_service("http://user:pw@127.0.0.1:1/mcp", {"exec-err-3"});
  const std::string masked = error_of(execute({{"service_id", Value::from_str(credentials)}, {"tool_name", "t"}}));
  EXPECT_EQ(masked.find("pw@"), std::string::npos) << masked;
  // No service has the id x, so there are no capabilities to match and failover finds 0
  // candidates. The cause names no endpoint because none was looked up.
  EXPECT_EQ(error_of(execute({{"service_id", "x"}, {"tool_name", "t"}, {"retry_on_failure", true}})),
            "node execution failed: tool execution failed on x and all 0 failover services: service not found: x");
  // An unhealthy service is turned down before a call is made, so the text lacks the "tool call
  // on" part and does not mention a connection.
  const std::string sick = register_service("http://127.0.0.1:1/", {"exec-err-4"});
  mark_unhealthy(sick);
  EXPECT_EQ(error_of(execute({{"service_id", Value::from_str(sick)}, {"tool_name", "t"}})),
            "node execution failed: tool execution failed on " + sick + ": service unhealthy: " + sick);
}

TEST_F(ExecutorTest, MissingInputsFailBeforeAnythingIsSent) {
  EXPECT_EQ(error_of(execute({{"service_id", Value(5)}, {"tool_name", "t"}})),
            "invalid input 'service_id': expected a string, got an integer (value not shown)");
  // The id x is not registered either, but the missing tool name is what gets reported.
  EXPECT_EQ(error_of(execute({{"service_id", "x"}})), "missing required input: tool_name");
}

TEST_F(ExecutorTest, RefusePrivatePostureRefusesInternalFirstHops) {
  verided::testing::McpHttpFake fake;
  const std::string id = register_service(fake.url(), {"exec-posture"});
  ::setenv("VERIDED_EGRESS_REFUSE_PRIVATE", "1", 1);
  // The setting is in the environment for this one execution and is removed before the first
  // ASSERT. A failing ASSERT returns from the test at once and would otherwise leave the setting
  // on for later tests in the process.
  auto refused = execute({{"service_id", Value::from_str(id)}, {"tool_name", "echo"}});
  ::unsetenv("VERIDED_EGRESS_REFUSE_PRIVATE");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(error_of(refused).find("MCP transport error: URL points to private network"), std::string::npos)
      << error_of(refused);
  // An empty log shows that the refusal comes before the handshake, not after a first exchange.
  EXPECT_TRUE(fake.requests().empty());
  // The same id works once the setting is gone, so the refusal neither sticks to the service nor
  // is fixed for the whole process.
  EXPECT_TRUE(execute({{"service_id", Value::from_str(id)}, {"tool_name", "echo"}}).has_value());
}

}  // namespace
}  // namespace verided::nodes::mcp
