// CloudNode against a recording control plane on loopback: the request each operation
// sends, the create body, the API key as a bearer credential that never shows in errors,
// the reply parsed whatever its status, and the input checks that send nothing.
#include <gtest/gtest.h>

#include "nodes/edge/edge_nodes.hpp"
#include "nodes/http/http_test_support.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::edge {
namespace cloud_test {

using core::Value;
using core::ValueMap;
using http_nodes::test_support::header_values;
using http_nodes::test_support::RecordingServer;
using nodes::testing::error_of;
using nodes::testing::make_node;
using nodes::testing::run;
using verided::testing::ServerReply;

// Builds a CloudNode from a small config map, runs it once per set of inputs, and checks both
// ends: the request that reached a loopback RecordingServer and the output map or error text that
// came back. The table test starts a new server for every row, so a request count belongs to that
// row alone. The later tests change what surrounds the node instead: a key with a newline in it, a
// reply with no body, and a port where nothing listens.
ValueMap cloud_config(std::string base_url, std::optional<std::string> api_key = std::nullopt) {
  ValueMap config;
  config.insert("base_url", std::move(base_url));
  config.insert("provider", "acme");
  // Without a key the entry is left out of the config altogether, which is the setup the table
  // test uses to check that no Authorization header is sent.
  if (api_key) config.insert("api_key", *api_key);
  return config;
}

// The body is compared as text, so key order and spacing of the JSON matter as well as its
// content.
struct CloudCase {
  ValueMap inputs;
  std::string method;
  std::string target;
  std::string body;
  std::string message;
};

TEST(CloudNode, EachOperationSendsItsRequestAndEchoesTheProvider) {
  ValueMap settings;
  settings.insert("disk", 20);
  // Rows without a region expect us-east-1, which goes into the query for a list and into the body
  // for a create. Values placed in a URL are percent-encoded: "eu west&x=1" must arrive as
  // "eu%20west%26x%3D1", or its "&x=1" would read as a second parameter, and "i/1" must stay one
  // path segment as "i%2F1". The message keeps the text as it was given.
  const std::vector<CloudCase> cases = {
      {{{"operation", "list_instances"}}, "GET", "/instances?region=us-east-1", "", "listed instances in region us-east-1"},
      {{{"operation", "list_instances"}, {"region", "eu west&x=1"}}, "GET", "/instances?region=eu%20west%26x%3D1", "",
       "listed instances in region eu west&x=1"},
      {{{"operation", "get_instance"}, {"instance_id", "i/1"}}, "GET", "/instances/i%2F1", "", "retrieved instance i/1"},
      {{{"operation", "start_instance"}, {"instance_id", "i-1"}}, "POST", "/instances/i-1/start", "", "started instance i-1"},
      {{{"operation", "stop_instance"}, {"instance_id", "i-1"}}, "POST", "/instances/i-1/stop", "", "stopped instance i-1"},
      {{{"operation", "delete_instance"}, {"instance_id", "i-1"}}, "DELETE", "/instances/i-1", "", "deleted instance i-1"},
      {{{"operation", "create_instance"}}, "POST", "/instances",
       R"({"config":{},"instance_type":"standard","region":"us-east-1"})", "created instance in region us-east-1"},
      {{{"operation", "create_instance"}, {"region", "ap"}, {"instance_type", "large"}, {"config", settings}}, "POST",
       "/instances", R"({"config":{"disk":20},"instance_type":"large","region":"ap"})", "created instance in region ap"},
  };
  for (const auto& c : cases) {
    // An error status with a JSON body shows that the node does not turn a 500 into a failed run:
    // the status comes out as the string "500" and the body is still parsed.
    RecordingServer server(ServerReply{.status = 500, .body = R"({"error":"busy"})"});
    auto node = make_node(*cloud_factory(), cloud_config(server.url("")));
    auto out = run(*node, c.inputs);
    ASSERT_TRUE(out) << error_of(out);
    const auto seen = server.seen();
    // This has to stop the test when nothing was sent, because the checks below index the first
    // request.
    ASSERT_EQ(seen.size(), 1u) << c.target;
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].target, c.target);
    EXPECT_EQ(seen[0].body, c.body);
    EXPECT_TRUE(header_values(seen[0], "Authorization").empty());
    // The size together with the four lookups below pins the whole output, so an added field would
    // fail here.
    ASSERT_EQ(out->size(), 4u);
    EXPECT_EQ(*out->find("status"), Value("500"));
    EXPECT_EQ(*out->find("message"), Value(c.message));
    EXPECT_EQ(*out->find("provider"), Value("acme"));
    EXPECT_EQ(*out->find("result")->if_object()->find("error"), Value("busy"));
  }
}

TEST(CloudNode, TheApiKeyIsSentAsABearerAndNeverQuoted) {
  RecordingServer server(ServerReply{.status = 200, .body = "[]"});
  auto node = make_node(*cloud_factory(), cloud_config(server.url(""), "key-42"));
  auto out = run(*node, {{"operation", "list_instances"}});
  ASSERT_TRUE(out) << error_of(out);
  // Comparing with a one-element list also rules out a header that was sent twice.
  EXPECT_EQ(header_values(server.seen()[0], "Authorization"), std::vector<std::string>{"Bearer key-42"});

  // A newline cannot be part of an HTTP header value, so this key makes the request fail and gives
  // an error text in which the key could leak.
  auto bad = make_node(*cloud_factory(), cloud_config(server.url(""), "hidden-key\n"));
  const std::string message = error_of(run(*bad, {{"operation", "list_instances"}}));
  EXPECT_TRUE(message.starts_with("node execution failed: cloud API request failed: ")) << message;
  EXPECT_EQ(message.find("hidden-key"), std::string::npos) << message;
}

TEST(CloudNode, FailuresAndBadInputs) {
  RecordingServer empty(ServerReply{.status = 200});
  auto node = make_node(*cloud_factory(), cloud_config(empty.url("")));
  // "Get-Instance" gets as far as the missing instance_id, so case and hyphens are forgiven in
  // operation names, while "List_instance" matches none and earns a suggestion. A lone "." needs
  // its own refusal because percent-encoding leaves dots alone and "/instances/./stop" can be
  // normalized to a different path.
  const std::vector<std::pair<ValueMap, std::string>> refused = {
      {{}, "missing required input: operation"},
      {{{"operation", "List_instance"}},
       "invalid input 'operation': expected one of \"list_instances\", \"get_instance\", \"start_instance\", "
       "\"stop_instance\", \"create_instance\", \"delete_instance\", got \"List_instance\" (did you mean "
       "\"list_instances\"?)"},
      {{{"operation", "Get-Instance"}}, "missing required input: instance_id"},
      {{{"operation", "get_instance"}}, "missing required input: instance_id"},
      {{{"operation", "delete_instance"}, {"instance_id", 9}}, "invalid input 'instance_id': expected a string, got an integer (value not shown)"},
      {{{"operation", "stop_instance"}, {"instance_id", "."}},
       "invalid input 'instance_id': expected a resource name other than '.' or '..', got ."},
  };
  for (const auto& [inputs, message] : refused) EXPECT_EQ(error_of(run(*node, inputs)), message);
  // This must come before the next call, which does reach the same server.
  EXPECT_TRUE(empty.seen().empty());

  // An empty body is not JSON, so even a 200 fails here, whereas the 500 in the table test
  // succeeded because its body could be parsed.
  EXPECT_TRUE(error_of(run(*node, {{"operation", "list_instances"}}))
                  .starts_with("node execution failed: failed to parse cloud API response: "));
  auto closed = make_node(*cloud_factory(),
                          cloud_config(fmt::format("http://127.0.0.1:{}", http_nodes::test_support::closed_port())));
  EXPECT_TRUE(error_of(run(*closed, {{"operation", "list_instances"}}))
                  .starts_with("node execution failed: cloud API request failed: "));
}

}  // namespace cloud_test
}  // namespace verided::nodes::edge
