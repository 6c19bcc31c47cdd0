// The stdio server side: framed requests from a scripted stream dispatched to a handler,
// framed answers written whole, notifications unanswered, the per-request protocol
// version check, and the ends of the input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>

#include "core/json/json.hpp"
#include "async/runtime.hpp"
#include "core/json/reader.hpp"
#include "mcp/stdio_server.hpp"
#include "support/mcp_scripted_stream.hpp"
#include "support/run_task.hpp"

namespace verided::mcp {
namespace {

using async::testing::run_task;
using core::json::Json;
using core::json::JsonObject;
using testing_streams::ScriptedSource;
using testing_streams::StringSink;

// Stateless, and its coroutines finish without suspending, so a test that uses it sees the
// server's own behaviour. The results differ in shape, a one-element tools array against an empty
// object for instance, which helps show which method was reached.
class EchoHandler final : public McpServerHandler {
 public:
  async::Task<HandlerAnswer> list_tools() const override {
    co_return Json(JsonObject{{"tools", Json(Json::Array{Json(JsonObject{{"name", Json("echo")}})})}});
  }
  async::Task<HandlerAnswer> call_tool(std::string name, Json arguments) const override {
    if (name != "echo") co_return std::unexpected(HandlerError::unknown_tool(std::move(name)));
    // The arguments become the whole result, with no content wrapper, which is why the test reads
    // x straight from result.
    co_return arguments;
  }
  async::Task<HandlerAnswer> list_resources() const override { co_return Json(JsonObject{}); }
  async::Task<HandlerAnswer> read_resource(std::string uri) const override {
    co_return std::unexpected(HandlerError{-32602, "resource not found: " + uri, std::nullopt});
  }
  async::Task<HandlerAnswer> list_prompts() const override { co_return Json(JsonObject{}); }
  async::Task<HandlerAnswer> get_prompt(std::string, Json) const override { co_return Json(JsonObject{}); }
};

// The length counts the body's bytes alone: framed("not json") gives Content-Length: 8, a blank
// line and the eight bytes.
std::string framed(std::string_view body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body); }

// The bodies of the framed messages written, in order.
std::vector<Json> answers(const std::string& written) {
  std::vector<Json> out;
  std::size_t at = 0;
  while (at < written.size()) {
    const std::size_t colon = written.find(':', at);
    const std::size_t blank = written.find("\r\n\r\n", at);
    // stoul skips the space after the colon and stops at the first non-digit. The colon used is
    // the first in the frame, so Content-Length has to be the first header.
    const std::size_t length = std::stoul(written.substr(colon + 1, blank - colon - 1));
    out.push_back(core::json::parse(std::string_view(written).substr(blank + 4, length)).value());
    // The next frame starts right behind this body, with no separator. With an 8-byte body in the
    // first frame, blank is 17, the body begins at 21 and the next frame at 29.
    at = blank + 4 + length;
  }
  return out;
}

struct Served {
  Result<void, McpError> result;
  std::vector<Json> answers;

  // The answer whose id has this JSON text (answers may come out of request order).
  const Json& to(std::string_view id) const {
    // Ids are compared as dumped JSON, so a string id is looked up with its quotes and the id of
    // an unreadable request as null. Answers passed on the way must have an id member too, since
    // the result of find is dereferenced.
    for (const Json& a : answers)
      if (a.find("id")->dump() == id) return a;
    ADD_FAILURE() << "no answer to " << id;
    // Static, so that the returned reference stays valid after the call.
    static const Json none;
    return none;
  }
};

Served serve(std::deque<std::string> chunks) {
  // Source and sink are passed by address and must live until serving has ended; run_task hands
  // back the finished result before sink.written is read.
  ScriptedSource source(std::move(chunks));
  StringSink sink;
  auto result = run_task(serve_framed(std::make_shared<EchoHandler>(), {"srv", "9"}, &source, &sink));
  return {std::move(result), answers(sink.written)};
}

// The first and last strings hold two frames each, so bytes left over after one message have to be
// kept for the next. Five messages go in and four answers come out.
TEST(StdioServerTest, AnswersEachRequestUntilTheInputEnds) {
  auto served = serve({framed(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})") +
                           framed(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
                       framed(R"({"jsonrpc":"2.0","id":"t","method":"tools/call","params":{"name":"echo","arguments":{"x":1}}})"),
                       framed(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})") +
                           framed(R"({"jsonrpc":"2.0","id":4,"method":"ping"})")});
  ASSERT_TRUE(served.result.has_value()) << served.result.error().to_string();
  ASSERT_EQ(served.answers.size(), 4u) << "the notification gets no answer";
  const Json& init = *served.to("1").find("result");
  EXPECT_EQ(init.find("protocolVersion")->as_string(), "2025-06-18");
  EXPECT_EQ(init.find("serverInfo")->find("name")->as_string(), "srv");
  EXPECT_EQ(served.to(R"("t")").find("result")->find("x")->as_int(), 1);
  EXPECT_EQ(served.to("3").find("result")->find("tools")->as_array().size(), 1u);
  EXPECT_TRUE(served.to("4").find("result")->as_object().empty());
}

// All six messages are well framed, so the next one can still be found after a refusal, and the
// end of the input counts as success.
TEST(StdioServerTest, RefusalsAreAnswersNotEnds) {
  auto served = serve({framed(R"({"jsonrpc":"2.0","id":1,"method":"nothing"})"),
                       framed("not json"),
                       framed(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"gone"}})"),
                       framed(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{}})"),
                       framed(R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-01-01"}}})"),
                       framed(R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})")});
  ASSERT_TRUE(served.result.has_value());
  ASSERT_EQ(served.answers.size(), 6u);
  auto code = [&](std::string_view id) { return served.to(id).find("error")->find("code")->as_int(); };
  // In JSON-RPC -32601 is an unknown method, -32700 a parse error and -32602 bad params, here a
  // tools/call without a name.
  EXPECT_EQ(code("1"), -32601);
  EXPECT_EQ(code("null"), -32700) << "an unreadable request is answered with a null id";
  EXPECT_NE(served.to("2").find("error"), nullptr);
  EXPECT_EQ(code("3"), -32602);
  // Request 4 named 2025-01-01, so 2026-07-28 in the error must come from the server, telling the
  // client a version it takes. Request 5 names that version and is served.
  EXPECT_NE(served.to("4").find("error")->dump().find("2026-07-28"), std::string::npos);
  EXPECT_NE(served.to("5").find("result"), nullptr);
}

// A handler whose tool waits until another request has been answered: only concurrent
// dispatch lets the first finish.
// Answers tools/list only once resources/list has been answered and its answer written
// (or after five seconds): served one after the other, the first request would hold up
// the second until then.
class GatedHandler final : public McpServerHandler {
 public:
  explicit GatedHandler(const StringSink* sink) : sink_(sink) {}
  async::Task<HandlerAnswer> list_tools() const override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Both conditions are needed: pinged_ is set before the resources/list answer is written, so
    // waiting for it alone could let this answer reach the sink first. The deadline makes a serial
    // server fail the order check instead of hanging the test.
    while ((!pinged_.load() || sink_->writes.load() == 0) && std::chrono::steady_clock::now() < until) {
      auto waiting = async::sleep_for(std::chrono::milliseconds(1));
      co_await std::move(waiting);
    }
    co_return Json(JsonObject{});
  }
  async::Task<HandlerAnswer> call_tool(std::string, Json) const override { co_return Json(JsonObject{}); }
  async::Task<HandlerAnswer> list_resources() const override {
    pinged_.store(true);
    co_return Json(JsonObject{});
  }
  async::Task<HandlerAnswer> read_resource(std::string) const override { co_return Json(JsonObject{}); }
  async::Task<HandlerAnswer> list_prompts() const override { co_return Json(JsonObject{}); }
  async::Task<HandlerAnswer> get_prompt(std::string, Json) const override { co_return Json(JsonObject{}); }

 private:
  const StringSink* sink_;
  // Mutable because the handler's methods are const, and atomic so that the two requests may run
  // on different threads.
  mutable std::atomic<bool> pinged_{false};
};

TEST(StdioServerTest, ASlowRequestDoesNotHoldUpTheNext) {
  ScriptedSource source({framed(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})") +
                         framed(R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})")});
  StringSink sink;
  auto result = run_task(serve_framed(std::make_shared<GatedHandler>(&sink), {"srv", "9"}, &source, &sink));
  ASSERT_TRUE(result.has_value());
  auto written = answers(sink.written);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].find("id")->as_int(), 2) << "the second request was answered first";
}

TEST(StdioServerTest, EndsCleanlyOnlyBetweenMessages) {
  EXPECT_TRUE(serve({}).result.has_value());
  // Fifty body bytes are announced and ten arrive, so the end falls inside a message: that is an
  // error, and nothing is answered.
  auto cut = serve({"Content-Length: 50\r\n\r\n{\"jsonrpc\""});
  ASSERT_FALSE(cut.result.has_value());
  EXPECT_TRUE(cut.answers.empty());
  EXPECT_FALSE(serve({"Content-Type: x\r\n\r\n{}"}).result.has_value()) << "missing Content-Length";
}

}  // namespace
}  // namespace verided::mcp
