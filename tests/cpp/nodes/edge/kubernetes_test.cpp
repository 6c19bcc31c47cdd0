// KubernetesNode against a recording API server on loopback: the request each operation
// sends (method, raw path, body, credential), the reply read as JSON or text whatever its
// status, the input checks that send nothing, and the guarded redirects.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "nodes/edge/edge_nodes.hpp"
#include "nodes/http/http_test_support.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::edge {
namespace kubernetes_test {

using core::Value;
using core::ValueMap;
using http_nodes::test_support::header_values;
using http_nodes::test_support::RecordingServer;
using nodes::testing::error_of;
using nodes::testing::make_node;
using nodes::testing::run;
using verided::testing::ServerReply;

// The defaults suit tests that don't care about the reply: status 200 and a small JSON object
// whose kind the operation test later looks up in the result output. Callers override both to play
// an error reply.
ServerReply json_reply(int status = 200, std::string body = R"({"kind":"PodList"})") {
  return ServerReply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

// Builds the node settings from a running server, so the server has to be constructed before the
// node. The bearer_token key is left out altogether when no token is passed, which is how the
// tests get a node without a credential.
ValueMap config_for(const RecordingServer& server, std::optional<std::string> token = std::nullopt) {
  ValueMap config;
  config.insert("api_server", server.url(""));
  if (token) config.insert("bearer_token", *token);
  return config;
}

// One row of the operation table, filled by position, so the field order must match the braces
// below. The target is the path as it arrived, still percent-encoded. An empty body means none is
// expected.
struct OperationCase {
  ValueMap inputs;
  std::string method;
  std::string target;
  std::string body;
  std::string message;
};

// Runs each row end to end: inputs go into a new node, the recorded request is compared with the
// row, then the three outputs are checked against the canned reply.
TEST(KubernetesNode, EachOperationSendsItsRequestAndReportsTheReply) {
  // Serves as the deploy manifest, which must reach the server unchanged as the request body.
  ValueMap manifest;
  manifest.insert("kind", "Deployment");
  // Omitted inputs show the defaults: no namespace gives default, no replicas gives 1, and a
  // deploy without a manifest still goes out with the JSON text null instead of failing.
  const std::vector<OperationCase> cases = {
      {{{"operation", "list_pods"}}, "GET", "/api/v1/namespaces/default/pods", "", "listed pods in namespace default"},
      {{{"operation", "get_pod"}, {"name", "web-1"}, {"namespace", "prod"}},
       "GET", "/api/v1/namespaces/prod/pods/web-1", "", "retrieved pod web-1 in namespace prod"},
      {{{"operation", "deploy"}, {"manifest", manifest}},
       "POST", "/apis/apps/v1/namespaces/default/deployments", R"({"kind":"Deployment"})", "deployed to namespace default"},
      {{{"operation", "deploy"}}, "POST", "/apis/apps/v1/namespaces/default/deployments", "null",
       "deployed to namespace default"},
      {{{"operation", "scale"}, {"name", "web"}, {"replicas", 3}},
       "PUT", "/apis/apps/v1/namespaces/default/deployments/web/scale",
       R"({"apiVersion":"autoscaling/v1","kind":"Scale","metadata":{"name":"web","namespace":"default"},"spec":{"replicas":3}})",
       "scaled web to 3 replicas in namespace default"},
      {{{"operation", "scale"}, {"name", "web"}},
       "PUT", "/apis/apps/v1/namespaces/default/deployments/web/scale",
       R"({"apiVersion":"autoscaling/v1","kind":"Scale","metadata":{"name":"web","namespace":"default"},"spec":{"replicas":1}})",
       "scaled web to 1 replicas in namespace default"},
      {{{"operation", "delete"}, {"name", "web-1"}},
       "DELETE", "/api/v1/namespaces/default/pods/web-1", "", "deleted web-1 in namespace default"},
      // Names and namespaces stay one segment; the container is one query value.
      {{{"operation", "get_pod"}, {"name", "a/../b?x"}, {"namespace", "n s"}},
       "GET", "/api/v1/namespaces/n%20s/pods/a%2F..%2Fb%3Fx", "", "retrieved pod a/../b?x in namespace n s"},
  };
  for (const auto& c : cases) {
    // A new server for each row keeps the recording to one request, so seen[0] can't belong to an
    // earlier row.
    RecordingServer server(json_reply());
    auto node = make_node(*kubernetes_factory(), config_for(server));
    auto out = run(*node, c.inputs);
    ASSERT_TRUE(out) << error_of(out);
    const auto seen = server.seen();
    // Stops the test here if nothing was sent, because the checks below index the first request.
    ASSERT_EQ(seen.size(), 1u) << c.target;
    EXPECT_EQ(seen[0].method, c.method);
    // Comparing the raw target is what proves the escaping. The name a/../b?x must arrive as
    // a%2F..%2Fb%3Fx; left unescaped, its slashes would add path segments and its question mark
    // would start a query.
    EXPECT_EQ(seen[0].target, c.target);
    // This is a text comparison, so the key order and spacing of the serialised JSON matter as
    // well as its values.
    EXPECT_EQ(seen[0].body, c.body);
    // GET and DELETE rows have no body and skip this check. The body null is four characters of
    // text, not an empty string, so that deploy must still be labelled as JSON.
    if (!c.body.empty()) {
      EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    }
    // Without a configured token the header must be absent, not present with an empty value.
    EXPECT_TRUE(header_values(seen[0], "Authorization").empty());
    // The exact count makes an additional output fail the test, even if the three named below are
    // right.
    ASSERT_EQ(out->size(), 3u);
    EXPECT_EQ(*out->find("message"), Value(c.message));
    // The status is output as text, so an integer 200 would not match.
    EXPECT_EQ(*out->find("status"), Value("200"));
    EXPECT_EQ(*out->find("result")->if_object()->find("kind"), Value("PodList"));
  }
}

TEST(KubernetesNode, LogsAreReadAsTextWithTheContainerAsOneQueryValue) {
  // The byte 0xFF can't occur in valid UTF-8, so it stands for a log that isn't clean text. The
  // space after it also ends the hex escape in the literal.
  RecordingServer server(ServerReply{.status = 200, .body = "line 1\n\xff line 2"});
  auto node = make_node(*kubernetes_factory(), config_for(server));
  auto plain = run(*node, {{"operation", "get_logs"}, {"name", "web"}});
  ASSERT_TRUE(plain) << error_of(plain);
  // The bad byte becomes the three-byte replacement character U+FFFD, and the text on either side
  // survives, including the line break.
  EXPECT_EQ(*plain->find("result"), Value("line 1\n\xEF\xBF\xBD line 2"));
  EXPECT_EQ(*plain->find("message"), Value("retrieved logs from pod web in namespace default"));
  // The ampersand and equals sign would split the query into container=side and a second parameter
  // car=1 if they were sent as they are; encoded as %26 and %3D they stay inside one value.
  auto with_container = run(*node, {{"operation", "get_logs"}, {"name", "web"}, {"container", "side&car=1"}});
  ASSERT_TRUE(with_container) << error_of(with_container);
  // Both runs used the same server, so the order of the runs decides the indexes: the plain
  // request is first, the one with a container second.
  const auto seen = server.seen();
  EXPECT_EQ(seen[0].target, "/api/v1/namespaces/default/pods/web/log");
  EXPECT_EQ(seen[1].target, "/api/v1/namespaces/default/pods/web/log?container=side%26car%3D1");
}

TEST(KubernetesNode, TheStatusIsReportedNotJudged) {
  // An HTTP error with a JSON body is still a successful run: the caller gets 404 as text and the
  // parsed error object, and has to check the status itself.
  RecordingServer not_found(json_reply(404, R"({"reason":"NotFound"})"));
  auto node = make_node(*kubernetes_factory(), config_for(not_found));
  auto out = run(*node, {{"operation", "get_pod"}, {"name", "gone"}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out->find("status"), Value("404"));
  EXPECT_EQ(*out->find("result")->if_object()->find("reason"), Value("NotFound"));

  // The opposite case: 204 is a success status, but its empty body is not a JSON document, so the
  // delete run fails while parsing the reply.
  RecordingServer empty(ServerReply{.status = 204});
  auto empty_node = make_node(*kubernetes_factory(), config_for(empty));
  auto failed = run(*empty_node, {{"operation", "delete"}, {"name", "web"}});
  // Just the prefix is compared, which leaves the wording of the parser's own message free to
  // change.
  EXPECT_TRUE(error_of(failed).starts_with("node execution failed: failed to parse delete response: ")) << error_of(failed);
}

TEST(KubernetesNode, BadInputsFailBeforeAnythingIsSent) {
  // One server and one node serve the whole table, so the single check at the end covers each row.
  RecordingServer server(json_reply());
  auto node = make_node(*kubernetes_factory(), config_for(server));
  // The messages follow a pattern: a value of the wrong type is described but not shown, while one
  // of the right type that breaks a rule is quoted, such as -3 for replicas. The float 2.0 is
  // refused although it is a whole number.
  const std::vector<std::pair<ValueMap, std::string>> cases = {
      {{}, "missing required input: operation"},
      {{{"operation", 3}},
       "invalid input 'operation': expected a string, one of \"list_pods\", \"get_pod\", \"deploy\", \"scale\", \"delete\", \"get_logs\", got an integer (value not shown)"},
      {{{"operation", "List_pod"}},
       "invalid input 'operation': expected one of \"list_pods\", \"get_pod\", \"deploy\", \"scale\", \"delete\", \"get_logs\", got \"List_pod\" (did you mean \"list_pods\"?)"},
      {{{"operation", ""}}, "invalid input 'operation': expected one of \"list_pods\", \"get_pod\", \"deploy\", \"scale\", \"delete\", \"get_logs\", got an empty string"},
      {{{"operation", "get_pod"}}, "missing required input: name"},
      {{{"operation", "scale"}, {"name", 5}}, "invalid input 'name': expected a string, got an integer (value not shown)"},
      {{{"operation", "get_logs"}}, "missing required input: name"},
      // A dot segment would be folded into the parent path by any URL parser.
      {{{"operation", "delete"}, {"name", ".."}}, "invalid input 'name': expected a resource name other than '.' or '..', got .."},
      {{{"operation", "list_pods"}, {"namespace", "."}},
       "invalid input 'namespace': expected a resource name other than '.' or '..', got ."},
      // A value of the wrong kind is refused, never read as the default.
      {{{"operation", "delete"}, {"name", "web-1"}, {"namespace", 7}},
       "invalid input 'namespace': expected a string, got an integer (value not shown)"},
      {{{"operation", "scale"}, {"name", "web"}, {"replicas", 2.0}},
       "invalid input 'replicas': expected an integer from 0 to 2147483647, got a float (value not shown)"},
      {{{"operation", "scale"}, {"name", "web"}, {"replicas", "3"}},
       "invalid input 'replicas': expected an integer from 0 to 2147483647, got a string (value not shown)"},
      {{{"operation", "scale"}, {"name", "web"}, {"replicas", -3}},
       "invalid input 'replicas': expected an integer from 0 to 2147483647, got -3"},
      {{{"operation", "get_logs"}, {"name", "web"}, {"container", 1}},
       "invalid input 'container': expected a string, got an integer (value not shown)"},
  };
  for (const auto& [inputs, message] : cases) EXPECT_EQ(error_of(run(*node, inputs)), message);
  EXPECT_TRUE(server.seen().empty());
}

TEST(KubernetesNode, TheBearerTokenGoesOnlyIntoTheHeader) {
  RecordingServer server(json_reply());
  auto node = make_node(*kubernetes_factory(), config_for(server, "tok-123"));
  ASSERT_TRUE(run(*node, {{"operation", "list_pods"}}));
  // Comparing the whole list of values also rules out a second Authorization header.
  EXPECT_EQ(header_values(server.seen()[0], "Authorization"), std::vector<std::string>{"Bearer tok-123"});

  // A token the client refuses as a header value fails the send without quoting it.
  auto bad = make_node(*kubernetes_factory(), config_for(server, "secret-\r\nX-Evil: 1"));
  // The carriage return and line feed would end the header line and start another one. The refusal
  // appears when the node runs, as a failed request, not when it is made.
  auto failed = run(*bad, {{"operation", "list_pods"}});
  const std::string message = error_of(failed);
  EXPECT_TRUE(message.starts_with("node execution failed: list_pods request failed: ")) << message;
  EXPECT_EQ(message.find("secret-"), std::string::npos) << message;
  // The count is still the one from the first run, so the refused token led to no recorded
  // request.
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST(KubernetesNode, RedirectsToPrivateAddressesAreRefused) {
  // Declared before the redirecting server because its address goes into the Location header.
  RecordingServer target(json_reply());
  RecordingServer server(ServerReply{.status = 302, .headers = {{"Location", target.url("/elsewhere")}}});
  // Both servers are on loopback. The configured address may be contacted there, as the other
  // tests rely on, but the address named by the redirect may not.
  auto node = make_node(*kubernetes_factory(), config_for(server));
  auto out = run(*node, {{"operation", "list_pods"}});
  const std::string message = error_of(out);
  EXPECT_TRUE(message.starts_with("node execution failed: list_pods request failed: ")) << message;
  EXPECT_TRUE(message.ends_with("redirect refused: target is a private network address")) << message;
  // The message alone would not show this: the redirect target must not have received a request
  // before the refusal.
  EXPECT_TRUE(target.seen().empty());
}

// The reply takes 4000 ms and the cancel comes after about 150 ms, so a run that ends early with
// the cancelled error can only have been interrupted.
TEST(KubernetesNode, CancellingTheRunAbandonsARequestWithoutATimeOut) {
  RecordingServer slow(ServerReply{.status = 200, .body = "{}", .delay = std::chrono::milliseconds(4000)});
  auto node = make_node(*kubernetes_factory(), config_for(slow));
  workflow::ExecutionContext ctx{"run-1", "node-1"};
  // Taken before the context is moved into the run below. The copy has to share its state with the
  // one inside the context, or cancelling it would not reach the node.
  const async::CancellationToken token = ctx.cancellation;
  std::thread canceller([token] {
    // The pause gives the node time to send its request, so that the cancel lands while it is
    // waiting for the reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    token.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto out = run(*node, {{"operation", "list_pods"}}, std::move(ctx));
  const auto waited = std::chrono::steady_clock::now() - start;
  // Joined before the checks, since destroying a std::thread that is still joinable terminates the
  // program. For the same reason no ASSERT that could return early may stand between the thread's
  // start and this line.
  canceller.join();
  // Comparing with the workflow's own cancelled error tells a cancel apart from a failed request.
  EXPECT_EQ(error_of(out), workflow::NodeError::cancelled().message());
  // Against the reply's own delay: a node that waited for it outlives it.
  EXPECT_LT(waited, std::chrono::milliseconds(4000)) << "the node waited for the slow reply";
}

}  // namespace kubernetes_test
}  // namespace verided::nodes::edge
