// RateLimitedAPINode and GraphQLNode against a loopback server: admission and the
// synthetic 429, request building and response reading, GraphQL answers and request
// bodies, authentication, and the first-hop egress check under the posture.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "http/headers.hpp"
#include "nodes/http/http_nodes.hpp"
#include "support/node_driver.hpp"
#include "support/test_server.hpp"
#include "nodes/http/http_test_support.hpp"

namespace verided::nodes::http_nodes {
namespace {

using test_support::closed_port;
using test_support::header_values;
using test_support::RecordingServer;
using test_support::RefusePrivatePosture;

using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;
using verided::testing::ServerReply;
using verided::testing::ServerRequest;
using verided::testing::TestServer;
using workflow::NodeError;

// ---- RateLimitedAPINode ----

// The limiter's interval is a second at the longest, and the tests that expect a refusal
// need two runs within it. A process's first request pays for starting the client's
// machinery, which a sanitizer build on a busy machine stretches past that second: one
// request to a throwaway server before the suite pays it outside the measured runs.
class RateLimitedApiNode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RecordingServer warm_up(ServerReply{200, {}, ""});
    auto factory = rate_limited_api_factory();
    auto node = make_node(*factory, ValueMap{{"requests_per_second", 100}, {"burst_size", 1}, {"max_wait_ms", 0}});
    ASSERT_TRUE(run(*node, ValueMap{{"url", warm_up.url()}}));
  }
};

TEST_F(RateLimitedApiNode, FirstExecutionIsAdmittedAndTheNextIsRefusedWithoutSending) {
  RecordingServer server(ServerReply{200, {}, "fine"});
  auto factory = rate_limited_api_factory();
  auto node = make_node(*factory, ValueMap{{"requests_per_second", 1}, {"burst_size", 1}, {"max_wait_ms", 0}});

  auto first = run(*node, ValueMap{{"url", server.url()}});
  ASSERT_TRUE(first) << error_of(first);
  EXPECT_EQ(*first->find("status_code"), Value(200));
  EXPECT_EQ(*first->find("body"), Value("fine"));
  EXPECT_EQ(*first->find("rate_limited"), Value(false));
  EXPECT_TRUE(first->find("wait_time_ms")->is_integer());

  auto second = run(*node, ValueMap{{"url", server.url()}});
  ASSERT_TRUE(second) << error_of(second);
  EXPECT_EQ(*second->find("status_code"), Value(429));
  EXPECT_EQ(*second->find("body"), Value("Rate limit exceeded"));
  EXPECT_EQ(*second->find("headers"), Value(ValueMap()));
  EXPECT_EQ(*second->find("rate_limited"), Value(true));
  EXPECT_EQ(server.seen().size(), 1u);

  // History belongs to the node and to the effective rate and burst: another burst, or
  // another node, starts afresh.
  auto other_burst = run(*node, ValueMap{{"url", server.url()}, {"burst_size", 2}});
  ASSERT_TRUE(other_burst) << error_of(other_burst);
  EXPECT_EQ(*other_burst->find("status_code"), Value(200));
  auto other_node = make_node(*factory, ValueMap{{"requests_per_second", 1}, {"burst_size", 1}, {"max_wait_ms", 0}});
  auto fresh = run(*other_node, ValueMap{{"url", server.url()}});
  ASSERT_TRUE(fresh) << error_of(fresh);
  EXPECT_EQ(*fresh->find("rate_limited"), Value(false));
  EXPECT_EQ(server.seen().size(), 3u);
}

TEST_F(RateLimitedApiNode, RefusedRequestWaitsForItsSlotThenGoesOut) {
  RecordingServer server(ServerReply{200, {}, "later"});
  auto factory = rate_limited_api_factory();
  // One request a second (the longest interval, so that the second execution surely
  // comes too early); the wait allowed is far longer.
  auto node = make_node(*factory, ValueMap{{"requests_per_second", 0.5}, {"burst_size", 1}, {"max_wait_ms", 60'000}});
  ASSERT_TRUE(run(*node, ValueMap{{"url", server.url()}}));
  auto waited = run(*node, ValueMap{{"url", server.url()}});
  ASSERT_TRUE(waited) << error_of(waited);
  EXPECT_EQ(*waited->find("status_code"), Value(200));
  EXPECT_EQ(*waited->find("rate_limited"), Value(true));
  // Refused once means at least one pause of 10 ms before the check that admitted it.
  EXPECT_GE(waited->find("wait_time_ms")->as_integer(), 10);
  EXPECT_EQ(server.seen().size(), 2u);
}

TEST_F(RateLimitedApiNode, MethodIsUpperCasedAndCheckedAfterAdmission) {
  RecordingServer server(ServerReply{204, {}, ""});
  auto factory = rate_limited_api_factory();
  auto node = make_node(*factory, ValueMap{{"requests_per_second", 1}, {"burst_size", 2}, {"max_wait_ms", 0}});

  auto deleted = run(*node, ValueMap{{"url", server.url()}, {"method", "delete"}});
  ASSERT_TRUE(deleted) << error_of(deleted);
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].method, "DELETE");

  auto options = run(*node, ValueMap{{"url", server.url()}, {"method", "options"}});
  EXPECT_EQ(error_of(options),
            NodeError::invalid_input("method", "GET, POST, PUT, DELETE, PATCH, or HEAD", "OPTIONS").message());
  // The refused method spent the second slot of the burst.
  auto after = run(*node, ValueMap{{"url", server.url()}});
  ASSERT_TRUE(after) << error_of(after);
  EXPECT_EQ(*after->find("status_code"), Value(429));
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(RateLimitedApiNode, BodyAndHeadersAsSent) {
  struct Case {
    const char* name;
    Value body;
    std::string sent;
    std::vector<std::string> content_types;
  };
  const Case cases[] = {
      {"text", Value("plain text"), "plain text", {}},
      {"object", Value(ValueMap{{"k", 1}}), R"({"k":1})", {"application/json"}},
      {"array", Value(core::Array{Value(1)}), "", {}},
      {"number", Value(5), "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingServer server(ServerReply{200, {}, "ok"});
    auto factory = rate_limited_api_factory();
    auto node = make_node(*factory);
    auto out = run(*node, ValueMap{{"url", server.url("/p")}, {"method", "post"}, {"body", c.body},
                                   {"headers", ValueMap{{"X-Trace", "t1"}, {"X-None", nullptr}}}});
    ASSERT_TRUE(out) << error_of(out);
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    const ServerRequest& r = seen[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, c.sent);
    EXPECT_EQ(header_values(r, "content-type"), c.content_types);
    EXPECT_EQ(r.header("x-trace"), "t1");
    EXPECT_TRUE(header_values(r, "x-none").empty());  // a null header is none given
  }

  // A content type of the caller's own stays, next to the JSON one.
  RecordingServer server(ServerReply{200, {}, "ok"});
  auto node = make_node(*rate_limited_api_factory());
  ASSERT_TRUE(run(*node, ValueMap{{"url", server.url()}, {"method", "PUT"}, {"body", ValueMap{{"a", true}}},
                                  {"headers", ValueMap{{"Content-Type", "application/vnd.x+json"}}}}));
  EXPECT_EQ(header_values(server.seen()[0], "content-type"),
            (std::vector<std::string>{"application/vnd.x+json", "application/json"}));
  // A header of another kind is refused naming it, never left out of the request.
  EXPECT_EQ(error_of(run(*node, ValueMap{{"url", server.url()}, {"headers", ValueMap{{"X-Count", 5}}}})),
            "invalid input 'headers.X-Count': expected a string, got an integer (value not shown)");
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(RateLimitedApiNode, ServerAnswerIsReturnedAsText) {
  RecordingServer server(ServerReply{503,
                                     {{"Content-Type", "application/json"}, {"X-Tag", "t"}, {"X-Bin", "caf\xc3\xa9"}},
                                     "{\"busy\":true}\xff"});
  auto node = make_node(*rate_limited_api_factory());
  auto out = run(*node, ValueMap{{"url", server.url()}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out->find("status_code"), Value(503));
  // Never parsed, invalid UTF-8 replaced.
  EXPECT_EQ(*out->find("body"), Value("{\"busy\":true}\xef\xbf\xbd"));
  const ValueMap& headers = out->find("headers")->as_object();
  EXPECT_EQ(*headers.find("content-type"), Value("application/json"));
  EXPECT_EQ(*headers.find("x-tag"), Value("t"));
  EXPECT_EQ(headers.find("x-bin"), nullptr);
  EXPECT_EQ(*out->find("rate_limited"), Value(false));
}

TEST_F(RateLimitedApiNode, FailuresBeforeAndDuringTheSend) {
  RecordingServer server(ServerReply{200, {}, "ok"});
  auto node = make_node(*rate_limited_api_factory(), ValueMap{{"burst_size", 10}});
  EXPECT_EQ(error_of(run(*node, ValueMap{{"url", 5}})),
            "invalid input 'url': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run(*node, ValueMap{})), NodeError::missing_input("url").message());
  // A header that cannot be sent is refused naming it; nothing reaches the server.
  EXPECT_EQ(error_of(run(*node, ValueMap{{"url", server.url()}, {"headers", ValueMap{{"bad name", "x"}}}})),
            "invalid input 'headers': expected valid HTTP header name, got invalid header name 'bad name': invalid "
            "HTTP header name");
  EXPECT_EQ(error_of(run(*node, ValueMap{{"url", "not a url"}})),
            "node execution failed: HTTP request failed: invalid request");
  EXPECT_TRUE(server.seen().empty());
  const std::string refused =
      error_of(run(*node, ValueMap{{"url", fmt::format("http://user:secret@127.0.0.1:{}/", closed_port())}}));
  EXPECT_TRUE(refused.starts_with("node execution failed: HTTP request failed: ")) << refused;
  EXPECT_EQ(refused.find("secret"), std::string::npos) << refused;
}

// ---- GraphQLNode ----

TEST(GraphqlNode, AnswersBecomeOutputsOrErrors) {
  struct Case {
    const char* name;
    int status;
    const char* content_type;
    const char* answer;
    std::optional<ValueMap> outputs;  // else `error`
    const char* error = "";
  };
  const Case cases[] = {
      {"data only", 200, "application/json", R"({"data":{"a":1}})", ValueMap{{"data", ValueMap{{"a", 1}}}}},
      {"errors and null data", 200, "application/json", R"({"data":null, "errors": [ {"message": "bad", "path": ["a"]} ]})",
       std::nullopt, R"(node execution failed: GraphQL errors: [{"message":"bad","path":["a"]}])"},
      {"errors without data", 200, "application/json", R"({"errors":[{"message":"x"}]})", std::nullopt,
       R"(node execution failed: GraphQL errors: [{"message":"x"}])"},
      {"errors and data", 200, "application/json",
       R"({"data":{"a":1},"errors":[{"message":"partial"}],"extensions":{"cost":3}})",
       ValueMap{{"data", ValueMap{{"a", 1}}},
                {"errors", core::Array{Value(ValueMap{{"message", "partial"}})}},
                {"extensions", ValueMap{{"cost", 3}}}}},
      {"array answer", 200, "application/json", "[1,2]", ValueMap{{"data", Value()}}},
      {"string answer", 200, "application/json", R"("hello")", ValueMap{{"data", Value()}}},
      {"status 500 with data", 500, "application/json", R"({"data":{"ok":true}})",
       ValueMap{{"data", ValueMap{{"ok", true}}}}},
      {"HTML error page", 502, "text/html", "<html>upstream down</html>", std::nullopt,
       "node execution failed: GraphQL response is not valid JSON (status 502 Bad Gateway): expected value at line 1 "
       "column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingServer server(ServerReply{c.status, {{"Content-Type", c.content_type}}, c.answer});
    auto node = make_node(*graphql_factory(), ValueMap{{"endpoint", server.url("/graphql")}});
    auto out = run(*node, ValueMap{{"query", "{ a }"}});
    if (c.outputs) {
      ASSERT_TRUE(out) << error_of(out);
      EXPECT_EQ(*out, *c.outputs);
    } else {
      EXPECT_EQ(error_of(out), c.error);
    }
  }
}

TEST(GraphqlNode, RequestBodyAndAuthentication) {
  RecordingServer server(ServerReply{200, {{"Content-Type", "application/json"}}, R"({"data":{}})"});
  auto node = make_node(*graphql_factory(), ValueMap{{"endpoint", server.url("/graphql")},
                                                    {"auth_type", "Bearer"},
                                                    {"auth_credentials", "tok-1"}});
  ASSERT_TRUE(run(*node, ValueMap{{"query", "{ a }"}, {"variables", Value()}, {"operation_name", Value()}}));
  ASSERT_TRUE(run(*node, ValueMap{{"query", "query Q($id: ID) { a(id: $id) }"},
                                  {"variables", ValueMap{{"id", 7}}},
                                  {"operation_name", "Q"}}));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const ServerRequest& r : seen) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/graphql");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(header_values(r, "authorization"), std::vector<std::string>{"Bearer tok-1"});
  }
  EXPECT_EQ(core::json::read_value(seen[0].body).value(), Value(ValueMap{{"query", "{ a }"}, {"variables", Value()}}));
  EXPECT_EQ(core::json::read_value(seen[1].body).value(),
            Value(ValueMap{{"query", "query Q($id: ID) { a(id: $id) }"},
                           {"variables", ValueMap{{"id", 7}}},
                           {"operationName", "Q"}}));

  EXPECT_EQ(error_of(run(*node, ValueMap{{"variables", ValueMap()}})), NodeError::missing_input("query").message());
  // Inputs of another kind are refused before anything is sent: dropped, the request would
  // go out without the variables or the operation asked for.
  EXPECT_EQ(error_of(run(*node, ValueMap{{"query", "{ a }"}, {"variables", "id=7"}})),
            "invalid input 'variables': expected an object, got a string (value not shown)");
  EXPECT_EQ(error_of(run(*node, ValueMap{{"query", "{ a }"}, {"operation_name", 1}})),
            "invalid input 'operation_name': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run(*node, ValueMap{{"query", 5}})), "invalid input 'query': expected a string, got an integer (value not shown)");
  EXPECT_EQ(server.seen().size(), 2u);
}

TEST(GraphqlNode, ConstructionAndTransportFailures) {
  const auto factory = graphql_factory();
  struct Case {
    const char* name;
    ValueMap config;
    std::string error;
  };
  const Case cases[] = {
      {"no endpoint", ValueMap{{"timeout_ms", 5}}, NodeError::missing_input("endpoint").message()},
      {"endpoint not text", ValueMap{{"endpoint", 1}}, "invalid input 'endpoint': expected a string, got an integer (value not shown)"},
      {"unknown auth", ValueMap{{"endpoint", "http://127.0.0.1/"}, {"auth_type", "Digest"}},
       "invalid input 'auth_type': expected one of \"basic\", \"bearer\", \"api_key\", got \"Digest\""},
      {"api key without header",
       ValueMap{{"endpoint", "http://127.0.0.1/"}, {"auth_type", "api_key"}, {"auth_credentials", "k"}},
       NodeError::invalid_input("auth_header_name", "non-empty header name for api_key auth", "empty or missing")
           .message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = factory->create(c.config);
    ASSERT_FALSE(node);
    EXPECT_EQ(node.error().message(), c.error);
  }

  const std::uint16_t port = closed_port();
  const std::string endpoint = fmt::format("http://user:secret@127.0.0.1:{}/graphql", port);
  auto node = make_node(*factory, ValueMap{{"endpoint", endpoint}, {"auth_type", "basic"}, {"auth_credentials", "u:pw"}});
  const std::string failed = error_of(run(*node, ValueMap{{"query", "{ a }"}}));
  EXPECT_TRUE(failed.starts_with(
      fmt::format("node execution failed: GraphQL request to http://***@127.0.0.1:{}/graphql failed: ", port)))
      << failed;
  EXPECT_EQ(failed.find("secret"), std::string::npos) << failed;
}

// ---- the first-hop check under the egress posture ----

TEST(HttpNodesEgressPosture, LoopbackTargetsNeedTheOptIn) {
  RecordingServer server(ServerReply{200, {{"Content-Type", "application/json"}}, R"({"data":{"up":true}})"});
  RefusePrivatePosture posture;
  const auto rate_limited = rate_limited_api_factory();
  const auto graphql = graphql_factory();

  auto refusing = make_node(*rate_limited);
  const std::string refused = error_of(run(*refusing, ValueMap{{"url", server.url()}}));
  EXPECT_TRUE(refused.starts_with("invalid input 'url'")) << refused;
  auto refusing_graphql = make_node(*graphql, ValueMap{{"endpoint", server.url("/graphql")}});
  const std::string refused_graphql = error_of(run(*refusing_graphql, ValueMap{{"query", "{ up }"}}));
  EXPECT_TRUE(refused_graphql.starts_with("invalid input 'endpoint'")) << refused_graphql;
  EXPECT_TRUE(server.seen().empty());

  auto allowed = make_node(*rate_limited, ValueMap{{"allow_private_targets", true}});
  auto sent = run(*allowed, ValueMap{{"url", server.url()}});
  ASSERT_TRUE(sent) << error_of(sent);
  EXPECT_EQ(*sent->find("status_code"), Value(200));
  auto allowed_graphql =
      make_node(*graphql, ValueMap{{"endpoint", server.url("/graphql")}, {"allow_private_targets", true}});
  auto answered = run(*allowed_graphql, ValueMap{{"query", "{ up }"}});
  ASSERT_TRUE(answered) << error_of(answered);
  EXPECT_EQ(*answered->find("data"), Value(ValueMap{{"up", true}}));
  EXPECT_EQ(server.seen().size(), 2u);

  // A malformed opt-in refuses construction of either node.
  const std::pair<const workflow::NodeFactory*, ValueMap> malformed[] = {
      {rate_limited.get(), ValueMap{{"allow_private_targets", "yes"}}},
      {graphql.get(), ValueMap{{"endpoint", server.url()}, {"allow_private_targets", "yes"}}}};
  for (const auto& [factory, config] : malformed) {
    auto made = factory->create(config);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().message().starts_with("invalid input 'allow_private_targets'")) << made.error().message();
  }
}

TEST(HttpNodesEgressPosture, InstanceDeclaresTheOptInKey) {
  // The opt-in is read when a node is made: it is among the keys the type declares for that,
  // never an input a connection could feed.
  const std::pair<std::unique_ptr<workflow::NodeFactory>, ValueMap> types[] = {
      {rate_limited_api_factory(), ValueMap{}}, {graphql_factory(), ValueMap{{"endpoint", "http://127.0.0.1/"}}}};
  for (const auto& [factory, config] : types) {
    const auto& listed = factory->metadata().config;
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                            [](const workflow::ParamDef& p) { return p.name == "allow_private_targets"; }));
    auto node = make_node(*factory, config);
    ASSERT_NE(node, nullptr);
    for (const auto& input : node->input_params()) EXPECT_NE(input.name.str(), "allow_private_targets");
    for (const auto& input : factory->metadata().inputs) EXPECT_NE(input.name.str(), "allow_private_targets");
  }
}

}  // namespace
}  // namespace verided::nodes::http_nodes
