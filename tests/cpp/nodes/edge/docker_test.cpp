// DockerNode against a recording engine on loopback: the request each operation sends,
// run's create-then-start pair and its create object, replies read as JSON, text or not at
// all whatever their status, and the input checks that send nothing.
#include <gtest/gtest.h>

#include <mutex>

#include "nodes/edge/edge_nodes.hpp"
#include "nodes/http/http_test_support.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::edge {
namespace docker_test {

using core::Array;
using core::Value;
using core::ValueMap;
using http_nodes::test_support::header_values;
using http_nodes::test_support::RecordingServer;
using nodes::testing::error_of;
using nodes::testing::make_node;
using nodes::testing::run;
using verided::testing::ServerReply;
using verided::testing::ServerRequest;
using verided::testing::TestServer;

// Runs DockerNode against two kinds of loopback server and compares the requests received with the
// output map. Operations that need one request use a RecordingServer with a fixed reply. The run
// operation needs two different replies in a row, so FakeEngine chooses its answer by request
// target and keeps the requests in order of arrival. The remaining tests cover inputs refused
// before sending, replies that cannot be parsed, and a closed port.
ValueMap config_for(std::string url) {
  ValueMap config;
  config.insert("api_url", std::move(url));
  return config;
}

// An engine answering create with `create_reply` and start with 204, keeping what it saw.
class FakeEngine {
 public:
  // The handler captures this, so the object must stay where it is while the server runs. It may
  // be called as soon as the server is up, which is why the members it uses have to be constructed
  // first.
  explicit FakeEngine(std::string create_reply)
      : create_reply_(std::move(create_reply)), server_([this](const ServerRequest& r) { return answer(r); }) {}
  std::string url() const { return fmt::format("http://127.0.0.1:{}", server_.port()); }
  // Returns a copy made under the lock, so the caller can index it freely while the handler may
  // still be appending.
  std::vector<ServerRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Recording and answering happen under one lock, so the order in seen_ is the order in which
  // requests were handled.
  ServerReply answer(const ServerRequest& r) {
    std::lock_guard lock(mutex_);
    seen_.push_back(r);
    // The comparison covers the whole target, so a create carrying a query string would get the
    // empty 204 instead of the create reply.
    if (r.target == "/containers/create") return ServerReply{.status = 201, .body = create_reply_};
    return ServerReply{.status = 204};
  }
  std::string create_reply_;
  mutable std::mutex mutex_;
  std::vector<ServerRequest> seen_;
  // Declared last on purpose: members are built in declaration order and destroyed in reverse, so
  // the server starts after the mutex and the list exist and is gone before they are.
  TestServer server_;
};

// The expected result is a Value because it may be a parsed object, plain text or null, depending
// on the operation.
struct OperationCase {
  ValueMap inputs;
  std::string method;
  std::string target;
  Value result;
  std::string message;
};

TEST(DockerNode, EachSingleRequestOperationSendsItsRequest) {
  // Every row gets this same body, so a difference in the expected result comes from how the node
  // treats the reply. Listing and inspecting parse it, logs returns it as raw text, and stop and
  // remove ignore it and give null.
  const std::string body = R"({"State":"running"})";
  ValueMap parsed;
  parsed.insert("State", "running");
  // The "all" flag adds a query only when it is given, and logs asks for both output streams. An
  // id with a slash must stay one path segment, so "a/b" is expected as "a%2Fb" in the target but
  // unchanged in the message.
  const std::vector<OperationCase> cases = {
      {{{"operation", "list_containers"}}, "GET", "/containers/json", parsed, "listed containers"},
      {{{"operation", "list_containers"}, {"all", true}}, "GET", "/containers/json?all=true", parsed, "listed containers"},
      {{{"operation", "stop"}, {"container_id", "c1"}}, "POST", "/containers/c1/stop", Value(), "stopped container c1"},
      {{{"operation", "remove"}, {"container_id", "c1"}}, "DELETE", "/containers/c1", Value(), "removed container c1"},
      {{{"operation", "inspect"}, {"container_id", "a/b"}}, "GET", "/containers/a%2Fb/json", parsed,
       "inspected container a/b"},
      {{{"operation", "logs"}, {"container_id", "c1"}}, "GET", "/containers/c1/logs?stdout=true&stderr=true", Value(body),
       "retrieved logs for container c1"},
  };
  for (const auto& c : cases) {
    // The 404 shows that an error status is reported in the output and does not fail the run.
    RecordingServer server(ServerReply{.status = 404, .body = body});
    auto node = make_node(*docker_factory(), config_for(server.url("")));
    auto out = run(*node, c.inputs);
    ASSERT_TRUE(out) << error_of(out);
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u) << c.target;
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].target, c.target);
    EXPECT_TRUE(header_values(seen[0], "Authorization").empty());
    // Three fields are the whole output, so the three lookups below cover everything.
    ASSERT_EQ(out->size(), 3u);
    EXPECT_EQ(*out->find("result"), c.result) << c.target;
    EXPECT_EQ(*out->find("status"), Value("404"));
    EXPECT_EQ(*out->find("message"), Value(c.message));
  }
}

TEST(DockerNode, RunCreatesThenStartsTheNamedContainer) {
  // The space in the id is there to show that an id taken from a reply is encoded like one given
  // as input.
  FakeEngine engine(R"({"Id":"abc 1","Warnings":[]})");
  auto node = make_node(*docker_factory(), config_for(engine.url()));
  // MODE is inserted before COUNT, yet the expected body lists "COUNT=3" first: the entries are
  // written in key order, each joined as name=value.
  ValueMap env;
  env.insert("MODE", "prod");
  env.insert("COUNT", "3");
  ValueMap ports;
  ports.insert("80/tcp", ValueMap{});
  auto out = run(*node, {{"operation", "run"}, {"image", "nginx:1"}, {"env", env}, {"ports", ports}});
  ASSERT_TRUE(out) << error_of(out);
  const auto seen = engine.seen();
  // A run is exactly two requests, and their order matters because the second needs the id
  // returned by the first.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"Env":["COUNT=3","MODE=prod"],"ExposedPorts":{"80/tcp":{}},"Image":"nginx:1"})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].method, "POST");
  // The id "abc 1" is served only in answer to "/containers/create", so this also proves where the
  // first request went.
  EXPECT_EQ(seen[1].target, "/containers/abc%201/start");
  EXPECT_EQ(seen[1].body, "");
  // The output mixes the two replies: the status is the 204 of the start, not the 201 of the
  // create, while the result is the parsed create reply.
  EXPECT_EQ(*out->find("status"), Value("204"));
  EXPECT_EQ(*out->find("result")->if_object()->find("Id"), Value("abc 1"));
  EXPECT_EQ(*out->find("message"), Value("created and started container from image nginx:1"));
}

TEST(DockerNode, RunWithoutAnIdOrWithoutJsonInTheCreateReply) {
  // Valid JSON without an "Id" is not an error. The node goes on and sends the start with
  // "unknown" in place of the id.
  FakeEngine no_id(R"({"Warnings":[]})");
  auto node = make_node(*docker_factory(), config_for(no_id.url()));
  auto out = run(*node, {{"operation", "run"}, {"image", "busybox"}});
  ASSERT_TRUE(out) << error_of(out);
  auto seen = no_id.seen();
  ASSERT_EQ(seen.size(), 2u);
  // Inputs that were not given leave no trace in the create object: no empty "Env" or
  // "ExposedPorts".
  EXPECT_EQ(seen[0].body, R"({"Image":"busybox"})");
  EXPECT_EQ(seen[1].target, "/containers/unknown/start");

  FakeEngine broken("not json");
  auto broken_node = make_node(*docker_factory(), config_for(broken.url()));
  auto failed = run(*broken_node, {{"operation", "run"}, {"image", "busybox"}});
  EXPECT_TRUE(error_of(failed).starts_with("node execution failed: failed to parse create response: ")) << error_of(failed);
  // One request means the run stopped at the unreadable create reply and never sent a start.
  EXPECT_EQ(broken.seen().size(), 1u);
}

TEST(DockerNode, BadInputsFailBeforeAnythingIsSent) {
  // The server would answer any request with valid JSON, so an error in the table below can only
  // come from the input checks.
  RecordingServer server(ServerReply{.status = 200, .body = "[]"});
  auto node = make_node(*docker_factory(), config_for(server.url("")));
  // "Run" is accepted as an operation and fails later on the missing image, while "Rnu" matches
  // nothing and gets a suggestion. For a nested value the error gives the path to it, as in
  // 'env.COUNT', and the offending value itself is held back when its kind is wrong.
  const std::vector<std::pair<ValueMap, std::string>> cases = {
      {{}, "missing required input: operation"},
      {{{"operation", "Rnu"}},
       "invalid input 'operation': expected one of \"list_containers\", \"run\", \"stop\", \"remove\", \"inspect\", "
       "\"logs\", got \"Rnu\" (did you mean \"run\"?)"},
      {{{"operation", "Run"}}, "missing required input: image"},
      {{{"operation", "run"}}, "missing required input: image"},
      {{{"operation", "stop"}}, "missing required input: container_id"},
      {{{"operation", "logs"}, {"container_id", 1}}, "invalid input 'container_id': expected a string, got an integer (value not shown)"},
      {{{"operation", "remove"}, {"container_id", ".."}},
       "invalid input 'container_id': expected a resource name other than '.' or '..', got .."},
      // A value of the wrong kind is refused, never read as the default or written as empty.
      {{{"operation", "list_containers"}, {"all", "true"}},
       "invalid input 'all': expected a boolean, got a string (value not shown)"},
      {{{"operation", "run"}, {"image", "busybox"}, {"env", Array{Value("A=1")}}},
       "invalid input 'env': expected an object of strings, got an array (value not shown)"},
      {{{"operation", "run"}, {"image", "busybox"}, {"env", ValueMap{{"COUNT", Value(3)}}}},
       "invalid input 'env.COUNT': expected a string, got an integer (value not shown)"},
  };
  for (const auto& [inputs, message] : cases) EXPECT_EQ(error_of(run(*node, inputs)), message);
  // Checked once after the loop, this covers all the rows together.
  EXPECT_TRUE(server.seen().empty());
}

TEST(DockerNode, SendFailuresAndUnparsableRepliesNameTheOperation) {
  // Inspect parses its reply, so an empty body fails it even with status 200.
  RecordingServer empty(ServerReply{.status = 200});
  auto node = make_node(*docker_factory(), config_for(empty.url("")));
  EXPECT_TRUE(error_of(run(*node, {{"operation", "inspect"}, {"container_id", "c"}}))
                  .starts_with("node execution failed: failed to parse inspect response: "));
  // With nothing listening on the port the connection itself fails, so the error speaks of the
  // request and not of a response.
  auto closed = make_node(*docker_factory(), config_for(
                                                 fmt::format("http://127.0.0.1:{}", http_nodes::test_support::closed_port())));
  EXPECT_TRUE(error_of(run(*closed, {{"operation", "stop"}, {"container_id", "c"}}))
                  .starts_with("node execution failed: stop container request failed: "));
}

}  // namespace docker_test
}  // namespace verided::nodes::edge
