// The stdio transport against a small Python MCP server: the handshake and a tool call, the
// exchanges on the wire, foreign messages skipped, time-outs, spawn refusals, and the child
// killed and reaped when its transport goes.
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "mcp/client.hpp"
#include "mcp/stdio_transport.hpp"
#include "support/event_capture.hpp"
#include "support/mcp_stdio_fake.hpp"
#include "support/run_task.hpp"

namespace verided::mcp {
namespace {

using async::testing::run_task;
using core::json::Json;
using core::json::JsonObject;

// Runs StdioTransport::spawn inside a short coroutine, because the executor passed to it is that
// of the running coroutine. With the default validator the allowlist check still applies, as
// RefusedAndMissingCommandsStartNothing shows.
Result<std::shared_ptr<StdioTransport>, McpError> spawn(std::string command, std::vector<std::string> args,
                                                        CommandValidator validator = {}) {
  // Everything is passed as a parameter, which is kept in the coroutine frame; captures would stay
  // in the lambda object instead.
  auto start = [](std::string command, std::vector<std::string> args,
                  CommandValidator validator) -> async::Task<Result<std::shared_ptr<StdioTransport>, McpError>> {
    auto executor = co_await boost::asio::this_coro::executor;
    co_return StdioTransport::spawn(executor, std::move(command), std::move(args), validator);
  };
  return run_task(start(std::move(command), std::move(args), validator));
}

class StdioTransportTest : public ::testing::Test {
 protected:
  // Runs once, before the first test: the children start the fake with python3 -m mcp_stdio_fake,
  // so Python must be able to find that module by then.
  static void SetUpTestSuite() { testing::expose_mcp_stdio_fake(); }
};

TEST_F(StdioTransportTest, HandshakeThenToolCallOverTheChildsPipes) {
  auto transport = spawn("python3", {"-m", "mcp_stdio_fake", "ok"});
  ASSERT_TRUE(transport.has_value()) << transport.error().to_string();
  // Read before the transport is moved into the client, and needed after both are gone.
  const pid_t pid = (*transport)->pid();
  {
    McpClient client(std::move(*transport), 10000);
    auto info = run_task(client.initialize());
    ASSERT_TRUE(info.has_value()) << info.error().to_string();
    EXPECT_EQ(info->name, "fake");
    auto answer = run_task(client.call_tool("echo", Json(JsonObject{{"k", Json("v")}})));
    ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
    // The fake reports its own pid, so a match shows that the answer came from the very process
    // that was spawned.
    EXPECT_EQ(answer->find("pid")->as_int(), pid);
    EXPECT_EQ((*answer->find("content")).as_array()[0].find("text")->as_string(), R"({"k": "v"})");
    auto failing = run_task(client.call_tool("fail", Json()));
    EXPECT_EQ(failing.error().to_string(), "MCP tool execution error: boom");
  }
  // The end of the block destroyed the client, and with it the transport it had taken over.
  EXPECT_TRUE(testing::process_gone(pid));
}

TEST_F(StdioTransportTest, ForeignMessagesAreSkippedWhileAwaitingTheReply) {
  testing::DiagCapture capture;
  auto transport = spawn("python3", {"-m", "mcp_stdio_fake", "noisy"});
  ASSERT_TRUE(transport.has_value()) << transport.error().to_string();
  McpClient client(std::move(*transport), 10000);
  ASSERT_TRUE(run_task(client.initialize()).has_value());
  EXPECT_TRUE(run_task(client.call_tool("echo", Json(JsonObject{}))).has_value());
  // The notification sent before the tools/call reply was skipped, or drained when it was
  // already waiting: either way one debug event per stray message.
  EXPECT_GE(capture.events_for("verided_mcp::transport::stdio").size(), 1u);
}

TEST_F(StdioTransportTest, AnUnansweredRequestTimesOutAndTheChildIsKilled) {
  auto transport = spawn("python3", {"-m", "mcp_stdio_fake", "hang"});
  ASSERT_TRUE(transport.has_value()) << transport.error().to_string();
  const pid_t pid = (*transport)->pid();
  {
    // The limit covers the handshake too, so it leaves room for the interpreter's start on
    // a loaded machine.
    McpClient client(std::move(*transport), 2000);
    ASSERT_TRUE(run_task(client.initialize()).has_value());
    auto answer = run_task(client.call_tool("echo", Json(JsonObject{})));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().to_string(), "MCP operation timed out after 2000ms");
  }
  // Checked once the client has gone, so this shows that the child is dead by then, not that the
  // time-out alone ended it.
  EXPECT_TRUE(testing::process_gone(pid));
}

TEST_F(StdioTransportTest, RefusedAndMissingCommandsStartNothing) {
  auto refused = spawn("sh", {"-c", "echo hi"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), McpError::Kind::Transport);
  EXPECT_NE(refused.error().text().find("command 'sh' is not in the allowlist"), std::string::npos);
  // Unlike sh, deno passes the allowlist and fails only when it is started, so this case needs a
  // machine without deno.
  auto missing = spawn("deno", {});
  ASSERT_FALSE(missing.has_value());
  // rfind with position 0 tests for a prefix; the reason that follows it is left open.
  EXPECT_EQ(missing.error().text().rfind("failed to spawn 'deno': ", 0), 0u) << missing.error().text();
}

TEST_F(StdioTransportTest, AChildThatEndsItsOutputEndsTheExchange) {
  // The child takes one line and exits without a reply, which closes its output. The client must
  // report the end of the stream rather than wait out its ten seconds.
  auto transport = spawn("python3", {"-c", "import sys; sys.stdin.readline()"});
  ASSERT_TRUE(transport.has_value()) << transport.error().to_string();
  McpClient client(std::move(*transport), 10000);
  auto answer = run_task(client.ping());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().to_string(), "MCP connection error: EOF while awaiting a line-delimited response");
}

}  // namespace
}  // namespace verided::mcp

namespace verided::mcp {
namespace {

TEST_F(StdioTransportTest, ARequestCutOffMidWriteDoesNotSpoilTheNextOne) {
  // The child reads nothing at first, so a large request fills the pipe and its time-out
  // drops it half written.
  auto transport = spawn("python3", {"-m", "mcp_stdio_fake", "slow"});
  ASSERT_TRUE(transport.has_value()) << transport.error().to_string();
  // Both clients share this one transport, so the child and its pipes are still there after the
  // timed-out call.
  std::shared_ptr<McpTransport> shared = std::move(*transport);
  McpClient hasty(shared, 100);
  // 1 << 20 is 1,048,576 bytes of payload, far beyond the 64 KiB that a Linux pipe holds by
  // default.
  auto cut = run_task(hasty.call_tool("echo", Json(JsonObject{{"blob", Json(std::string(1 << 20, 'x'))}})));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind(), McpError::Kind::Timeout);

  McpClient patient(shared, 10000);
  // If the rest of the cut request were simply dropped, the child would read its first part and
  // this request as one broken line.
  auto next = run_task(patient.call_tool("echo", Json(JsonObject{{"n", Json(1)}})));
  ASSERT_TRUE(next.has_value()) << next.error().to_string();
  // The echoed arguments are JSON inside a JSON string, so their quotes appear escaped in the
  // dump. Finding n shows that this is not a late reply to the cut request, which carried blob.
  EXPECT_NE(next->dump().find(R"(n\": 1})"), std::string::npos) << next->dump();
  auto after = run_task(patient.call_tool("echo", Json(JsonObject{{"n", Json(2)}})));
  ASSERT_TRUE(after.has_value()) << after.error().to_string();
}

}  // namespace
}  // namespace verided::mcp

namespace verided::mcp {
namespace {

TEST_F(StdioTransportTest, ManyReleasedTransportsLeaveNoProcessBehind) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 12; ++i) {
    auto transport = spawn("python3", {"-m", "mcp_stdio_fake", "ok"});
    ASSERT_TRUE(transport.has_value()) << transport.error().to_string();
    pids.push_back((*transport)->pid());
    // The client goes at the end of each pass, so transports are released throughout the loop. The
    // pids are checked only afterwards, with EXPECT, so that every leftover process is named.
    McpClient client(std::move(*transport), 10000);
    if (i % 2 == 0) ASSERT_TRUE(run_task(client.initialize()).has_value());  // half of them never spoken to
  }
  for (pid_t pid : pids) EXPECT_TRUE(testing::process_gone(pid)) << pid;
}

}  // namespace
}  // namespace verided::mcp
