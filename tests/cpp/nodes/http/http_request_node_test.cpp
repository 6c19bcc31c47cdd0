// HTTPRequestNode against a loopback server: configuration, request building, retries,
// authentication, response reading and the egress checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include "nodes/http/http_common.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/http/http_test_support.hpp"
#include "support/event_capture.hpp"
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
  // Guards `seen`, which the server's handler fills through `add` while the test runs.
  std::mutex mutex;
  std::vector<ServerRequest> seen;
  void add(const ServerRequest& r) {
    std::lock_guard lock(mutex);
    seen.push_back(r);
  }
  // Returns a copy, so the caller can go on reading it after the lock is released.
  std::vector<ServerRequest> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// There is no slash at the end, so callers add a path that starts with one or send the bare
// origin.
std::string base_url(const TestServer& server) { return fmt::format("http://127.0.0.1:{}", server.port()); }

TEST(HttpRequestNode, SendsTheConfiguredMethodAndReadsJson) {
  Recorder recorder;
  TestServer server([&](const ServerRequest& r) {
    recorder.add(r);
    // The charset parameter is there on purpose: the body must still be recognised as JSON and
    // parsed.
    return ServerReply{200, {{"Content-Type", "application/json; charset=utf-8"}}, R"({"ok":true})"};
  });
  auto factory = http_request_factory();
  auto node = make_node(*factory, ValueMap{{"method", "post"}});
  auto out = run(*node, ValueMap{{"url", base_url(server) + "/x"}, {"body", ValueMap{{"k", 1}}}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out->find("status_code"), Value(200));
  EXPECT_EQ(*out->find("body"), Value(ValueMap{{"ok", true}}));
  ASSERT_EQ(recorder.all().size(), 1u);
  // The setting was given as "post", so this also checks that the method is put in upper case
  // before it is sent.
  EXPECT_EQ(recorder.all()[0].method, "POST");
  EXPECT_EQ(recorder.all()[0].body, R"({"k":1})");
  // Nobody set a content type. The node adds this one because the body is an object; a string body
  // gets none, as a later test shows.
  EXPECT_EQ(recorder.all()[0].header("content-type"), "application/json");
}


// This machine's host name when it resolves to a loopback address (it usually does).
std::optional<std::string> loopback_host_name() {
  // The buffer starts zeroed and gethostname is told it is one byte shorter, so the name ends in a
  // zero byte even if it was cut off.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  addrinfo hints{};
  // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return std::nullopt;
  const auto* addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool loopback = (ntohl(addr->sin_addr.s_addr) >> 24) == 127;
  // `addr` points into this list, so the loopback test has to be worked out before the list is
  // freed.
  freeaddrinfo(found);
  if (!loopback || std::string_view(name) == "localhost") return std::nullopt;
  return std::string(name);
}

// An empty string means the node was created, which lets accepted and refused settings share one
// table.
std::string create_error(ValueMap config) {
  auto node = http_request_factory()->create(std::move(config));
  return node ? "" : node.error().message();
}

TEST(HttpRequestNode, ConstructionRefusesBadSettings) {
  struct Case {
    ValueMap config;
    const char* error;  // "" when accepted
  };
  // Spelling is lenient where the meaning is clear, so "API-KEY" passes as api_key. A suggestion
  // appears only when a listed name is close: "baerer" brings up "bearer" and "FETCH" brings up
  // "PATCH", but "Digest" gets none. An unknown key is refused as well, with the full list of
  // declared ones.
  const Case cases[] = {
      {ValueMap{}, ""},
      {ValueMap{{"auth_type", "API-KEY"}, {"auth_header_name", "X-Key"}}, ""},
      {ValueMap{{"auth_type", "bearer"}}, ""},
      // A kind without credentials sends nothing, so it needs no header name.
      {ValueMap{{"auth_type", "api_key"}}, ""},
      {ValueMap{{"auth_type", "api_key"}, {"auth_header_name", ""}, {"auth_credentials", "k"}},
       "invalid input 'auth_header_name': expected non-empty header name for api_key auth, got empty or missing"},
      {ValueMap{{"auth_type", "Digest"}, {"auth_credentials", "x"}},
       "invalid input 'auth_type': expected one of \"basic\", \"bearer\", \"api_key\", got \"Digest\""},
      {ValueMap{{"auth_type", "baerer"}, {"auth_credentials", "x"}},
       "invalid input 'auth_type': expected one of \"basic\", \"bearer\", \"api_key\", got \"baerer\" (did you mean "
       "\"bearer\"?)"},
      {ValueMap{{"method", "FETCH"}},
       "invalid input 'method': expected one of \"GET\", \"POST\", \"PUT\", \"DELETE\", \"PATCH\", \"HEAD\", "
       "\"OPTIONS\", got \"FETCH\" (did you mean \"PATCH\"?)"},
      {ValueMap{{"follow_redirects", "no"}},
       "invalid input 'follow_redirects': expected a boolean, got a string (value not shown)"},
      {ValueMap{{"allow_private_targets", "yes"}},
       "invalid input 'allow_private_targets': expected a boolean, got a string (value not shown)"},
      {ValueMap{{"default_header", ValueMap{}}},
       "unknown parameter(s) for node 'HTTPRequestNode': [\"default_header\"] (declared: [\"url\", \"body\", "
       "\"headers\", \"query_params\", \"method\", \"timeout_ms\", \"max_retries\", \"retry_backoff_ms\", "
       "\"follow_redirects\", \"default_headers\", \"auth_type\", \"auth_credentials\", \"auth_header_name\", "
       "\"allow_private_targets\"]) (did you mean \"default_headers\"?)"},
  };
  for (const Case& c : cases) EXPECT_EQ(create_error(c.config), c.error) << c.config.debug();
  EXPECT_NE(create_error(ValueMap{{"timeout_ms", 2.5}}).find("got a float (value not shown)"), std::string::npos);
  // `headers` is an input: configured, it is the headers the node sends unless a connection feeds them.
  EXPECT_TRUE(http_request_factory()->create(ValueMap{{"headers", ValueMap{}}}));
}

TEST(HttpRequestNode, BuildsTheRequestFromInputsAndSettings) {
  Recorder recorder;
  TestServer server([&](const ServerRequest& r) {
    recorder.add(r);
    // The body would parse as JSON, but the content type says plain text, so it must come back as
    // the string it was.
    return ServerReply{200, {{"Content-Type", "text/plain"}}, "{\"not\":\"parsed\"}"};
  });
  // X-Both is also given as an input below and must lose to it. X-Skip is null, which leaves the
  // header out instead of failing.
  auto node = make_node(*http_request_factory(),
                        ValueMap{{"default_headers", ValueMap{{"X-Default", "d"}, {"X-Both", "config"}, {"X-Skip", nullptr}}},
                                 {"auth_type", "basic"},
                                 {"auth_credentials", "user"}});
  // The method input overrides the node's setting for this run, a header value may be bytes as
  // well as a string, and an input the node does not know is ignored.
  auto out = run(*node, ValueMap{{"url", base_url(server) + "/p?z=0"},
                                 {"method", "patch"},
                                 {"headers", ValueMap{{"X-Both", "input"}, {"X-Raw", core::SharedBytes("r")}}},
                                 {"query_params", ValueMap{{"a", 1}, {"b", true}, {"c", core::Array{1, "two"}}, {"d", "x y"}, {"e", 1.0}, {"f", nullptr}}},
                                 {"body", "text"},
                                 {"ignored", 5}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out->find("body"), Value("{\"not\":\"parsed\"}"));
  const ServerRequest seen = recorder.all().at(0);
  EXPECT_EQ(seen.method, "PATCH");
  // Parameters follow the query already in the url, in the order given. The array repeats its key
  // (c=1&c=two), a space becomes a plus, 1.0 is written as 1, and the null `f` is left out.
  EXPECT_EQ(seen.target, "/p?z=0&a=1&b=true&c=1&c=two&d=x+y&e=1");
  EXPECT_EQ(seen.header("x-default"), "d");
  EXPECT_EQ(seen.header("x-both"), "input");
  EXPECT_EQ(seen.header("x-skip"), "");
  EXPECT_EQ(seen.header("x-raw"), "r");
  // The credentials were just "user". Basic authentication needs a colon between name and
  // password, so one is added with an empty password after it.
  EXPECT_EQ(seen.header("authorization"), "Basic dXNlcjo=");  // base64 of "user:"
  EXPECT_EQ(seen.body, "text");
  EXPECT_EQ(seen.header("content-type"), "");
}

// A header or query parameter the node cannot send as given is refused naming it, never left
// out of the request; a default header so when the node is made.
TEST(HttpRequestNode, HeadersAndQueryParametersOfAnotherKindAreRefused) {
  // Default headers are known when the node is made, so a bad one fails here and not at the first
  // run.
  auto made = http_request_factory()->create(ValueMap{{"default_headers", ValueMap{{"X-Count", 5}}}});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(),
            "invalid input 'default_headers.X-Count': expected a string, got an integer (value not shown)");
  auto node = make_node(*http_request_factory());
  // Each message gives the path to the bad value. In the last case the array is [1, []], so the
  // fault is at index 1 and is reported as q[1].
  const std::vector<std::pair<ValueMap, std::string>> cases{
      {{{"headers", ValueMap{{"X-Count", 5}}}},
       "invalid input 'headers.X-Count': expected a string, got an integer (value not shown)"},
      {{{"query_params", ValueMap{{"q", ValueMap{{"a", 1}}}}}},
       "invalid input 'query_params.q': expected a boolean, a number, a string or an array of them, got an object "
       "(value not shown)"},
      {{{"query_params", ValueMap{{"q", core::Array{1, core::Array{}}}}}},
       "invalid input 'query_params.q[1]': expected a boolean, a number or a string, got an array (value not shown)"},
  };
  for (const auto& [given, message] : cases) {
    ValueMap inputs = given;
    // The url is well formed, so the bad header or parameter is the only thing to refuse. Getting
    // exactly that message, and no transport error, shows that the check comes before the
    // connection.
    inputs.insert("url", "http://127.0.0.1:9/never");
    EXPECT_EQ(error_of(run(*node, std::move(inputs))), message);
  }
}

TEST(HttpRequestNode, AuthenticationIsAFurtherHeaderValueAndNeedsCredentials) {
  Recorder recorder;
  TestServer server([&](const ServerRequest& r) {
    recorder.add(r);
    return ServerReply{204, {}, ""};
  });
  struct Case {
    ValueMap config;
    const char* header;
    std::vector<std::string> values;
  };
  // In the first case the caller's own Authorization value is kept and the bearer token follows as
  // a second one. In the last, a kind without credentials adds no header at all.
  const Case cases[] = {
      {ValueMap{{"auth_type", "bearer"}, {"auth_credentials", "tok"}, {"default_headers", ValueMap{{"Authorization", "Mine"}}}},
       "authorization", {"Mine", "Bearer tok"}},
      {ValueMap{{"auth_type", "apikey"}, {"auth_header_name", "X-Api-Key"}, {"auth_credentials", "k1"}}, "x-api-key", {"k1"}},
      {ValueMap{{"auth_type", "bearer"}}, "authorization", {}},
  };
  for (const Case& c : cases) {
    // Emptied for each case so that element 0 below is this case's request.
    recorder.seen.clear();
    auto node = make_node(*http_request_factory(), c.config);
    ASSERT_TRUE(run(*node, ValueMap{{"url", base_url(server)}}));
    std::vector<std::string> values;
    // This has to be a named copy. Looping straight over the headers of `all().at(0)` would leave
    // the loop reading from a vector that is already destroyed.
    const ServerRequest seen = recorder.all().at(0);
    // Walks the whole header list, because a lookup by name gives a single value and could not
    // show that both were sent, or in which order.
    for (const auto& [name, value] : seen.headers)
      if (http::iequals(name, c.header)) values.push_back(value);
    EXPECT_EQ(values, c.values) << c.config.debug();
  }
}

TEST(HttpRequestNode, ReadsTheResponseHeadersAndBody) {
  TestServer server([](const ServerRequest& r) {
    if (r.target == "/bad-json") return ServerReply{200, {{"Content-Type", "application/json"}}, "{oops"};
    // X-Seen comes twice to show which value wins, and X-Latin carries bytes outside ASCII.
    return ServerReply{201, {{"X-Seen", "a"}, {"X-Seen", "b"}, {"X-Latin", "caf\xc3\xa9"}, {"Content-Type", "application/json"}},
                       "[1, \"x\"]"};
  });
  auto node = make_node(*http_request_factory());
  auto out = run(*node, ValueMap{{"url", base_url(server) + "/"}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out->find("status_code"), Value(201));
  EXPECT_EQ(*out->find("body"), Value(core::Array{1, "x"}));
  const ValueMap& headers = out->find("headers")->as_object();
  // Names are looked up in lower case, and of a repeated header the last value is kept.
  EXPECT_EQ(*headers.find("x-seen"), Value("b"));
  // A value that is not plain ASCII is left out of the map, and the rest of the response is still
  // returned.
  EXPECT_EQ(headers.find("x-latin"), nullptr);
  EXPECT_TRUE(out->find("elapsed_ms")->is_integer());
  auto bad = run(*node, ValueMap{{"url", base_url(server) + "/bad-json"}});
  ASSERT_TRUE(bad);
  // A body that claims to be JSON but does not parse is handed back as text, and the run still
  // succeeds.
  EXPECT_EQ(*bad->find("body"), Value("{oops"));
}

TEST(HttpRequestNode, RetriesServerErrorsThenReturnsTheLastAnswer) {
  std::atomic<int> hits{0};
  TestServer server([&](const ServerRequest&) {
    ++hits;
    return ServerReply{503, {}, "busy"};
  });
  // The capture must exist before the run, and at Debug level, for the retry events to be seen.
  verided::testing::DiagCapture capture(observability::Level::Debug);
  auto node = make_node(*http_request_factory(), ValueMap{{"max_retries", 2}, {"retry_backoff_ms", 1}});
  auto out = run(*node, ValueMap{{"url", base_url(server)}}, workflow::ExecutionContext{"run-7", "fetch"});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out->find("status_code"), Value(503));
  // Two retries come on top of the first attempt, so there are three requests but only two retry
  // events. When the retries are used up, the last 503 is returned as an answer and not as an
  // error.
  EXPECT_EQ(hits.load(), 3);
  const auto retries = capture.with_message("retrying HTTP request");
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_EQ(retries[0].target, "verided_nodes::http::http_request");
  EXPECT_EQ(*retries[0].field("run_id"), "run-7");
  EXPECT_EQ(*retries[0].field("node_id"), "fetch");
  EXPECT_EQ(*retries[1].field("attempt"), "2");
  // The base of 1 ms doubles to 2 for the second retry. The swing of a tenth upwards gives 2.2,
  // which is cut to 2.
  EXPECT_EQ(*retries[1].field("backoff_ms"), "2");
}

TEST(HttpRequestNode, BackoffDoublesIsCappedAndAlternates) {
  struct Case {
    std::uint64_t base;
    std::uint32_t attempt;
    std::uint64_t delay;
  };
  // The base doubles with each attempt, is capped at 60000, then moves a tenth down on odd
  // attempts and up on even ones. So 1000 gives 900, then 2000 * 1.1 = 2200, and 50000 doubles to
  // 100000, is capped, and gives 66000. The cap comes before the swing, which is why a delay can
  // exceed 60000. A base of 0 still waits 1 ms. The last three cases would overflow 64 bits if the
  // doubling were done plainly.
  for (const Case& c : {Case{1000, 1, 900}, Case{1000, 2, 2200}, Case{50000, 2, 66000}, Case{0, 1, 1}, Case{0, 2, 1},
                        Case{1, 64, 66000}, Case{1, 65, 54000}, Case{~std::uint64_t{0}, 3, 54000}})
    EXPECT_EQ(retry_backoff_ms(c.base, c.attempt), c.delay) << c.base << " " << c.attempt;
}

TEST(HttpRequestNode, FailsAfterTheLastTransportFailure) {
  const std::uint16_t port = test_support::closed_port();
  // The url carries a user and password so that the test can check how the error message shows
  // them.
  const std::string url = fmt::format("http://user:pw@127.0.0.1:{}/x", port);
  auto node = make_node(*http_request_factory(), ValueMap{{"max_retries", 1}, {"retry_backoff_ms", 1}});
  auto out = run(*node, ValueMap{{"url", url}});
  ASSERT_FALSE(out);
  const std::string message = out.error().message();
  // The user part is replaced by ***, while the host, port and path stay readable. The text after
  // "failed: " depends on the system, so it is not compared.
  EXPECT_TRUE(message.starts_with(fmt::format("node execution failed: HTTP GET http://***@127.0.0.1:{}/x failed: ", port)))
      << message;
  // Searches the whole message, so the password must not turn up in the transport's own text
  // either.
  EXPECT_EQ(message.find("pw"), std::string::npos);
}

TEST(HttpRequestNode, RedirectsAreGuardedOrReturned) {
  std::atomic<int> hits{0};
  TestServer server([&](const ServerRequest& r) {
    ++hits;
    if (r.target == "/to-private") return ServerReply{302, {{"Location", "http://10.0.0.1/"}}, ""};
    // This is a public address, so a refusal of /away cannot come from the private address check
    // and must be about leaving the origin.
    return ServerReply{302, {{"Location", "http://93.184.216.34/"}}, ""};
  });
  auto guarded = make_node(*http_request_factory(), ValueMap{{"max_retries", 3}});
  auto refused = run(*guarded, ValueMap{{"url", base_url(server) + "/to-private"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("/to-private refused: "), std::string::npos) << refused.error().message();
  EXPECT_NE(refused.error().message().find("redirect refused: target is a private network address"), std::string::npos);
  // Three retries were allowed, yet the server was asked once: a refused redirect is final,
  // because trying again would give the same answer.
  EXPECT_EQ(hits.load(), 1);

  // An API key never follows a redirect off the origin it was sent to.
  auto keyed = make_node(*http_request_factory(),
                         ValueMap{{"auth_type", "api_key"}, {"auth_header_name", "X-Key"}, {"auth_credentials", "k"}});
  auto off_origin = run(*keyed, ValueMap{{"url", base_url(server) + "/away"}});
  ASSERT_FALSE(off_origin);
  EXPECT_NE(off_origin.error().message().find("target leaves the origin the credential header was sent to"),
            std::string::npos)
      << off_origin.error().message();

  // With redirects off nothing is followed, so there is no target to refuse. The 302 comes back as
  // an ordinary answer, and its location, though private, is just data for the caller.
  auto unfollowed = make_node(*http_request_factory(), ValueMap{{"follow_redirects", false}});
  auto out = run(*unfollowed, ValueMap{{"url", base_url(server) + "/to-private"}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out->find("status_code"), Value(302));
  EXPECT_EQ(*out->find("headers")->as_object().find("location"), Value("http://10.0.0.1/"));
}

TEST(HttpRequestNode, InputsAreCheckedBeforeAnythingIsSent) {
  std::atomic<int> hits{0};
  TestServer server([&](const ServerRequest&) {
    ++hits;
    return ServerReply{};
  });
  auto node = make_node(*http_request_factory());
  EXPECT_EQ(error_of(run(*node, ValueMap{{"url", 5}})),
            "invalid input 'url': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run(*node, ValueMap{})), "missing required input: url");
  // The method is checked again for each run, because an input can replace the one in the
  // settings. The message quotes it as it was given, in lower case.
  EXPECT_EQ(error_of(run(*node, ValueMap{{"url", base_url(server)}, {"method", "trace"}})),
            "invalid input 'method': expected one of \"GET\", \"POST\", \"PUT\", \"DELETE\", \"PATCH\", \"HEAD\", "
            "\"OPTIONS\", got \"trace\"");
  EXPECT_EQ(error_of(run(*node, ValueMap{{"url", base_url(server)}, {"headers", ValueMap{{"Bad Name", "v"}}}})),
            "invalid input 'headers': expected valid HTTP header name, got invalid header name 'Bad Name': invalid HTTP "
            "header name");
  // The method and header cases used the live server's url, so a request sent before the checks
  // were done would have been counted here.
  EXPECT_EQ(hits.load(), 0);
}

TEST(HttpRequestNode, PostureRefusesInternalFirstHopsUnlessAllowed) {
  std::atomic<int> hits{0};
  TestServer server([&](const ServerRequest&) {
    ++hits;
    return ServerReply{};
  });
  // Declared before the nodes and kept until the test ends, so the posture is in force both when
  // they are made and when they run.
  test_support::RefusePrivatePosture posture;
  auto refusing = make_node(*http_request_factory());
  EXPECT_EQ(error_of(run(*refusing, ValueMap{{"url", base_url(server)}})),
            "invalid input 'url': expected a public destination, or `allow_private_targets: true` on this node, got the "
            "internal network address '127.0.0.1'");
  // A name that resolves to an internal address is refused by the client's DNS guard.
  if (const auto name = loopback_host_name()) {
    // Giving a name instead of an address gets past the check on the url's literal host, so the
    // refusal has to come once the name is resolved. On a machine whose name does not resolve to
    // loopback this step is skipped.
    auto by_name = run(*refusing, ValueMap{{"url", fmt::format("http://{}:{}/", *name, server.port())}});
    ASSERT_FALSE(by_name) << *name;
    EXPECT_NE(by_name.error().message().find("refused"), std::string::npos) << by_name.error().message();
  }
  // Covers both refusals above: neither the literal address nor the name led to a request.
  EXPECT_EQ(hits.load(), 0);
  auto allowed = make_node(*http_request_factory(), ValueMap{{"allow_private_targets", true}});
  // The setting made with the node decides. An input of the same name saying false does not take
  // the permission away, so this request is sent.
  EXPECT_TRUE(run(*allowed, ValueMap{{"url", base_url(server)}, {"allow_private_targets", false}}));
  EXPECT_EQ(hits.load(), 1);
}

TEST(HttpRequestNode, DroppedUnawaitedSendsNothing) {
  std::atomic<int> hits{0};
  TestServer server([&](const ServerRequest&) {
    ++hits;
    return ServerReply{};
  });
  auto node = make_node(*http_request_factory());
  { auto pending = node->execute(ValueMap{{"url", base_url(server)}}, workflow::ExecutionContext{"r", "n"}); }
  // A second, awaited run gives the server one request it must see, so the count below is checked
  // after real traffic and not just after silence.
  EXPECT_TRUE(run(*node, ValueMap{{"url", base_url(server)}}));
  // The one hit belongs to the awaited run. Had `execute` begun sending when it was called, before
  // anything awaited it, the dropped task could have added another.
  EXPECT_EQ(hits.load(), 1);
}

}  // namespace
}  // namespace verided::nodes::http_nodes
