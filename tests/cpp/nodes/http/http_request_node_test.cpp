// HTTPRequestNode against a loopback server: configuration, request building, retries,
// authentication, response reading and the egress checks.
#include <gtest/gtest.h>

#include <mutex>

#include "nodes/http/http_nodes.hpp"
#include "support/node_driver.hpp"
#include "support/test_server.hpp"

namespace verided::nodes::http_nodes {
namespace {

using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;
using verided::testing::ServerReply;
using verided::testing::ServerRequest;
using verided::testing::TestServer;

// Keeps every request the server saw.
struct Recorder {
  std::mutex mutex;
  std::vector<ServerRequest> seen;
  void add(const ServerRequest& r) {
    std::lock_guard lock(mutex);
    seen.push_back(r);
  }
  std::vector<ServerRequest> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

std::string base_url(const TestServer& server) { return fmt::format("http://127.0.0.1:{}", server.port()); }

TEST(HttpRequestNode, SendsTheConfiguredMethodAndReadsJson) {
  Recorder recorder;
  TestServer server([&](const ServerRequest& r) {
    recorder.add(r);
    return ServerReply{200, {{"Content-Type", "application/json; charset=utf-8"}}, R"({"ok":true})"};
  });
  auto factory = http_request_factory();
  auto node = make_node(*factory, ValueMap{{"method", "post"}});
  auto out = run(*node, ValueMap{{"url", base_url(server) + "/x"}, {"body", ValueMap{{"k", 1}}}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out->find("status_code"), Value(200));
  EXPECT_EQ(*out->find("body"), Value(ValueMap{{"ok", true}}));
  ASSERT_EQ(recorder.all().size(), 1u);
  EXPECT_EQ(recorder.all()[0].method, "POST");
  EXPECT_EQ(recorder.all()[0].body, R"({"k":1})");
  EXPECT_EQ(recorder.all()[0].header("content-type"), "application/json");
}

}  // namespace
}  // namespace verided::nodes::http_nodes
