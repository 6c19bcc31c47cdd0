// The ASGI bridge: the request body from the received messages, the request from the
// scope (type, method, target, headers), the response as messages with their length, the
// answer to routes it cannot serve, and whole dispatches through a router.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/event_capture.hpp"
#include "support/run_task.hpp"
#include "velder/asgi/asgi_dispatch.hpp"
#include "velder/takeover.hpp"

using namespace verided::velder;
using namespace verided::velder::asgi;
using verided::Result;
using verided::async::Task;
using verided::async::testing::run_task;
using verided::testing::DiagCapture;

namespace {

// A minimal GET scope. The tests change only the fields they are about.
AsgiHttpScope get_scope(std::string path = "/") {
  AsgiHttpScope scope;
  scope.method = "GET";
  scope.path = std::move(path);
  return scope;
}

// One request message with no more to follow, the shortest sequence that counts as a complete
// body.
std::vector<AsgiMessage> one_request(std::string body = {}) { return {HttpRequest{std::move(body), false}}; }

// A router whose routes echo what they received.
std::shared_ptr<const Router> echo_router() {
  auto router = std::make_shared<Router>();
  // The answer spells out the method, target, body and headers as the handler saw them, so a test
  // can compare the whole request as one string.
  auto echo = [](Request r) -> Task<Response> {
    std::string seen = r.method + " " + r.target + " body=" + r.body;
    for (const auto& h : r.headers) seen += " " + h.name + ":" + h.value;
    co_return Response::text(200, seen);
  };
  // The two cookies are separated by another header to show that repeated names are neither merged
  // nor moved together.
  auto cookies = [](Request) -> Task<Response> {
    Response resp = Response::empty(204);
    resp.headers.add("Set-Cookie", "a=1");
    resp.headers.add("X-Other", "x");
    resp.headers.add("Set-Cookie", "b=2");
    co_return resp;
  };
  // Written in mixed case and with a parameter, so an event stream must be recognised by its media
  // type and not by comparing the whole text.
  auto events = [](Request) -> Task<Response> {
    co_return Response::text(200, "data: 1\n\n", "Text/Event-Stream; charset=utf-8");
  };
  auto taking = [](Request) -> Task<Response> {
    co_return takeover_response(Response::empty(101), [](TakenConnection, const Response&) -> Task<void> { co_return; });
  };
  // The co_return after the throw is never reached, but it makes this lambda a coroutine. Without
  // it the exception would leave the call itself instead of the task.
  auto raising = [](Request) -> Task<Response> {
    throw std::runtime_error("boom");
    co_return Response::empty(200);
  };
  MethodRouter any = MethodRouter::get(echo);
  any.add(Method::Post, echo);
  EXPECT_TRUE(router->route("/echo", any));
  // The wildcard takes GET alone, so an unknown path with another method finds a route and is
  // answered 405 rather than 404.
  EXPECT_TRUE(router->route("/{*rest}", MethodRouter::get(echo)));
  EXPECT_TRUE(router->route("/cookies", MethodRouter::get(cookies)));
  EXPECT_TRUE(router->route("/events", MethodRouter::get(events)));
  EXPECT_TRUE(router->route("/take", MethodRouter::get(taking)));
  EXPECT_TRUE(router->route("/raise", MethodRouter::get(raising)));
  return router;
}

Result<std::vector<AsgiMessage>, AsgiError> dispatch(AsgiHttpScope scope, std::vector<AsgiMessage> messages) {
  // Built on the first call and then shared, which works because the routes keep no state between
  // requests.
  static auto router = echo_router();
  return run_task(dispatch_http(router, std::move(scope), std::move(messages), {}));
}

// Joins the body chunks and skips other messages, so a test need not care how the body was split.
std::string body_text(const std::vector<AsgiMessage>& messages) {
  std::string out;
  for (const auto& m : messages) {
    if (const auto* b = std::get_if<ResponseBody>(&m)) out += b->body;
  }
  return out;
}

}  // namespace

// The body ends at the first message that promises no more. The disconnect and the "z" after it
// are not looked at, although a disconnect before the end would be an error.
TEST(AsgiBody, CollectsUpToTheTerminalMessage) {
  auto body = collect_request_body({HttpRequest{"ab", true}, HttpRequest{"c", false}, HttpDisconnect{}, HttpRequest{"z", false}});
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "abc");
  EXPECT_EQ(*collect_request_body({HttpRequest{}}), "");
}

// A stream that ends too early and a message of the wrong kind are different failures. Having no
// messages at all counts as ending early.
TEST(AsgiBody, FailuresHaveTheirTexts) {
  const std::string incomplete =
      "incomplete request body: the request-message stream ended while more_body was still true (terminal "
      "http.request event missing)";
  EXPECT_EQ(collect_request_body({}).error().text(), incomplete);
  EXPECT_EQ(collect_request_body({HttpRequest{"a", true}}).error().text(), incomplete);
  EXPECT_EQ(collect_request_body({HttpDisconnect{}}).error().text(),
            "unexpected ASGI message: expected http.request, got http.disconnect");
  EXPECT_EQ(collect_request_body({HttpRequest{"a", true}, HttpDisconnect{}}).error().text(),
            "unexpected ASGI message: expected http.request, got http.disconnect");
  EXPECT_EQ(collect_request_body({ResponseStart{}}).error().kind(), AsgiError::Kind::UnexpectedMessage);
}

TEST(AsgiRequest, ScopeTypeAndMethod) {
  AsgiHttpScope scope = get_scope();
  // The scope type is compared without regard to case.
  scope.type = "HTTP";
  EXPECT_TRUE(build_request(scope, {}));
  scope.type = "websocket";
  EXPECT_EQ(build_request(scope, {}).error().text(), "invalid ASGI scope: expected scope type \"http\", got \"websocket\"");

  scope = get_scope();
  scope.method = "get";  // an extension method of that name, case kept
  auto lower = build_request(scope, {});
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->method, "get");
  // A lower-case "get" is a valid method name but not the known GET, so it has no method code.
  EXPECT_FALSE(lower->method_code());
  // Empty, with a space, with a quote: none of them is a valid method token. The quote comes back
  // escaped in the text, since the method is shown inside quotes.
  for (std::string bad : {"", "GE T", "G\"T"}) {
    scope.method = bad;
    EXPECT_EQ(build_request(scope, {}).error().text(),
              "invalid HTTP method \"" + std::string(bad == "G\"T" ? "G\\\"T" : bad) + "\": invalid HTTP method");
  }
}

// The target comes from raw_path when that is present and not empty, otherwise from path, and the
// query is joined on with '?'. An empty path becomes '/'.
TEST(AsgiRequest, Targets) {
  struct Case {
    std::string path;
    std::optional<std::string> raw_path;
    std::string query;
    std::string target;
  };
  const Case cases[] = {
      {"", std::nullopt, "", "/"},
      {"/p", std::nullopt, "a=1", "/p?a=1"},
      {"/p", std::string(), "", "/p"},              // an empty raw_path leaves path in use
      {"/decoded path", std::string("/raw%20path"), "", "/raw%20path"},
      {"/p", std::nullopt, "x={\"a\"}", "/p?x={\"a\"}"},
      {"/p", std::nullopt, "a=1#frag", "/p?a=1"},  // the fragment is not routed on
      // What the server's own listener takes: odd characters, bytes above ASCII (invalid
      // UTF-8 replaced), the absolute form.
      {"/p", std::nullopt, "q=<b>&r=`x`", "/p?q=<b>&r=`x`"},
      {"/p", std::string("/`x`<b>"), "", "/`x`<b>"},
      {"/p", std::string("/caf\xc3\xa9"), "", "/caf\xc3\xa9"},
      {"/p", std::string("/caf\xff"), "q=\xff", "/caf\xef\xbf\xbd?q=\xef\xbf\xbd"},
      {"/p", std::string("http://example.com/echo"), "a=1", "http://example.com/echo?a=1"},
  };
  for (const Case& c : cases) {
    AsgiHttpScope scope = get_scope(c.path);
    scope.raw_path = c.raw_path;
    scope.query_string = c.query;
    auto request = build_request(scope, "b");
    ASSERT_TRUE(request) << c.target << ": " << request.error().text();
    EXPECT_EQ(request->target, c.target);
    EXPECT_EQ(request->body, "b");
    // The scope names no client, so the address stays empty.
    EXPECT_TRUE(request->remote_addr.empty());
  }
  // A space is refused when path itself is used. The table's "/decoded path" passes only because
  // its raw_path holds the encoded form.
  AsgiHttpScope scope = get_scope("/a b");
  EXPECT_EQ(build_request(scope, {}).error().text(), "invalid request URI \"/a b\": invalid uri character");
  scope = get_scope("/p");
  // The absolute form has a query but no path here, so the path becomes '/' and the query is kept
  // apart from the host.
  scope.raw_path = std::string("http://example.com?a=1");
  auto absolute = build_request(scope, {});
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->path, "/");  // routed on the origin form
  EXPECT_EQ(absolute->query, "a=1");
  scope = get_scope("relative");
  EXPECT_EQ(build_request(scope, {}).error().text(), "invalid request URI \"relative\": invalid format");
}

TEST(AsgiRequest, Headers) {
  AsgiHttpScope scope = get_scope();
  // Repeated names stay separate fields in their order. A tab and bytes above ASCII are allowed in
  // a value.
  scope.headers = {{"X-A", "1"}, {"x-a", "2"}, {"X-Tab", "a\tb\x80\xff"}};
  auto request = build_request(scope, {});
  ASSERT_TRUE(request);
  ASSERT_EQ(request->headers.fields().size(), 3u);
  EXPECT_EQ(request->headers.fields()[1].value, "2");

  scope.headers = {{"X-A", "line\nfeed"}};
  EXPECT_EQ(build_request(scope, {}).error().text(),
            "invalid header \"X-A\": invalid header value: failed to parse header value");
  // The length is given because a string built from the literal alone would stop at the NUL and be
  // valid.
  scope.headers = {{"X-A", std::string("nul\0", 4)}};
  EXPECT_EQ(build_request(scope, {}).error().kind(), AsgiError::Kind::InvalidHeader);
  scope.headers = {{"X-A", "del\x7f"}};
  EXPECT_EQ(build_request(scope, {}).error().kind(), AsgiError::Kind::InvalidHeader);
  scope.headers = {{"bad name", "v"}};
  EXPECT_EQ(build_request(scope, {}).error().text(),
            "invalid header \"bad name\": invalid header name: invalid HTTP header name");
}

TEST(AsgiResponse, BodyMessagesMarkTheLastChunk) {
  // Even without chunks one closing message is needed, or the server would wait for the end of the
  // body.
  auto none = body_messages({});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(std::get<ResponseBody>(none[0]).body, "");
  EXPECT_FALSE(std::get<ResponseBody>(none[0]).more_body);

  auto three = body_messages({"a", "", "c"});
  ASSERT_EQ(three.size(), 3u);
  EXPECT_TRUE(std::get<ResponseBody>(three[0]).more_body);
  EXPECT_TRUE(std::get<ResponseBody>(three[1]).more_body);  // an empty middle chunk is kept
  EXPECT_FALSE(std::get<ResponseBody>(three[2]).more_body);
  EXPECT_EQ(std::get<ResponseBody>(three[2]).body, "c");
}

// Looks in the first message, which must be the response start, since std::get throws on any other
// kind. The comparison is exact, so it also relies on header names being sent in lower case.
std::optional<std::string> header_of(const std::vector<AsgiMessage>& messages, std::string_view name) {
  for (const auto& [n, v] : std::get<ResponseStart>(messages.at(0)).headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// A length is added when the body is complete and the response may have one. The table covers the
// reasons not to add it: one already set, a transfer coding, or a status that has no body.
TEST(AsgiResponse, StartCarriesTheLengthOfAWholeBody) {
  auto with = [](Response r, std::string name, std::string value) {
    r.headers.add(std::move(name), std::move(value));
    return r;
  };
  struct Case {
    const char* what;
    Response response;
    bool head;
    std::optional<std::string> length;
    std::string body;
  };
  const Case cases[] = {
      {"a body", Response::text(200, "hello"), false, "5", "hello"},
      {"an empty body", Response::empty(200), false, "0", ""},
      {"HEAD: the length, no body", Response::text(200, "hello"), true, "5", ""},
      {"the handler's own length stays", with(Response::text(200, "hi"), "Content-Length", "2"), false, "2", "hi"},
      {"a transfer coding gets none", with(Response::text(200, "hi"), "transfer-encoding", "chunked"), false,
       std::nullopt, "hi"},
      {"204 has no body", Response::empty(204), false, std::nullopt, ""},
      {"304 has no body", Response::empty(304), true, std::nullopt, ""},
      {"1xx has no body", Response::empty(103), false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto messages = response_messages(c.response, c.head);
    ASSERT_TRUE(messages);
    EXPECT_EQ(header_of(*messages, "content-length"), c.length);
    EXPECT_EQ(body_text(*messages), c.body);
    std::size_t lengths = 0;
    // Adds one for each match, to make sure that the handler's own length is not joined by a
    // second.
    for (const auto& [n, v] : std::get<ResponseStart>(messages->at(0)).headers) lengths += n == "content-length";
    EXPECT_LE(lengths, 1u);
  }
}

TEST(AsgiDispatch, WholeRequests) {
  AsgiHttpScope scope = get_scope("/echo");
  scope.method = "POST";
  scope.headers = {{"Content-Type", "text/plain"}};
  // Two chunks, so the echoed "ab" proves that they were joined before the handler ran.
  auto messages = dispatch(scope, {HttpRequest{"a", true}, HttpRequest{"b", false}});
  ASSERT_TRUE(messages) << messages.error().text();
  ASSERT_EQ(messages->size(), 2u);
  const auto& start = std::get<ResponseStart>((*messages)[0]);
  EXPECT_EQ(start.status, 200);
  ASSERT_FALSE(start.headers.empty());
  EXPECT_EQ(start.headers[0].first, "content-type");
  // The handler sees the request header in the case it was sent in, while the response header
  // above comes out in lower case.
  EXPECT_EQ(body_text(*messages), "POST /echo body=ab Content-Type:text/plain");
  EXPECT_FALSE(std::get<ResponseBody>((*messages)[1]).more_body);

  auto cookies = dispatch(get_scope("/cookies"), one_request());
  ASSERT_TRUE(cookies);
  ASSERT_EQ(cookies->size(), 2u);
  const auto& heads = std::get<ResponseStart>((*cookies)[0]).headers;
  // The handler's three headers and nothing more: a 204 gets no length.
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[0], HeaderPair("set-cookie", "a=1"));
  EXPECT_EQ(heads[2], HeaderPair("set-cookie", "b=2"));
  EXPECT_EQ(std::get<ResponseBody>((*cookies)[1]).body, "");

  AsgiHttpScope unknown = get_scope("/nowhere");
  unknown.method = "DELETE";
  auto not_allowed = dispatch(unknown, one_request());
  ASSERT_TRUE(not_allowed);
  EXPECT_EQ(std::get<ResponseStart>((*not_allowed)[0]).status, 405);

  // An exception in a handler becomes a 500 answer, so the dispatch itself still succeeds.
  auto raised = dispatch(get_scope("/raise"), one_request());
  ASSERT_TRUE(raised);
  EXPECT_EQ(std::get<ResponseStart>((*raised)[0]).status, 500);
}

TEST(AsgiDispatch, FailuresEndTheDispatch) {
  // The messages are checked before the scope.
  AsgiHttpScope bad = get_scope();
  bad.type = "websocket";
  // Both the scope and the messages are wrong here, and the error shows which is reported. With a
  // complete body the scope's error comes through.
  EXPECT_EQ(dispatch(bad, {}).error().kind(), AsgiError::Kind::IncompleteBody);
  EXPECT_EQ(dispatch(bad, one_request()).error().kind(), AsgiError::Kind::InvalidScope);

  // The messages alone cannot carry a body that never ends, nor one written on the
  // connection itself.
  EXPECT_EQ(response_messages(Response::text(200, "data: 1\n\n", "text/event-stream")).error().kind(),
            AsgiError::Kind::ResponseBody);
  EXPECT_EQ(response_messages(takeover_response(Response::empty(101), {})).error().kind(),
            AsgiError::Kind::ResponseBody);
}

// Request errors that the client caused become an answer, so the server has something to send. A
// wrong scope type, in contrast, stays an error of the dispatch.
TEST(AsgiDispatch, MalformedRequestsAreAnswered400) {
  AsgiHttpScope spaced = get_scope("/a b");
  AsgiHttpScope relative = get_scope("relative");
  AsgiHttpScope no_method = get_scope();
  no_method.method = "";
  AsgiHttpScope line_feed = get_scope();
  line_feed.headers = {{"X-A", "line\nfeed"}};
  for (const AsgiHttpScope& scope : {spaced, relative, no_method, line_feed}) {
    auto answer = dispatch(scope, one_request());
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(std::get<ResponseStart>(answer->at(0)).status, 400);
    EXPECT_EQ(body_text(*answer), "Bad Request");
  }
  // The absolute form is routed on its path.
  AsgiHttpScope absolute = get_scope("/p");
  absolute.raw_path = std::string("http://example.com/echo");
  auto routed = dispatch(absolute, one_request());
  ASSERT_TRUE(routed);
  EXPECT_EQ(std::get<ResponseStart>(routed->at(0)).status, 200);
}

// The length is 56, the size of the text. For HEAD the text is left out and its length is still
// announced.
TEST(AsgiDispatch, BodyTooLargeIsTheListenersAnswer) {
  auto answer = body_too_large_messages();
  EXPECT_EQ(std::get<ResponseStart>(answer.at(0)).status, 413);
  EXPECT_EQ(body_text(answer), "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(header_of(answer, "content-length"), "56");
  auto head = body_too_large_messages(/*head=*/true);
  EXPECT_EQ(body_text(head), "");
  EXPECT_EQ(header_of(head, "content-length"), "56");
}

// Each route is asked with GET and HEAD. HEAD reaches the GET route and announces the length of
// the explanation without sending it.
TEST(AsgiDispatch, RoutesItCannotServeAreAnswered501) {
  DiagCapture diag;
  struct Case {
    std::string target;
    std::string body;
  };
  const Case cases[] = {
      {"/events", "This route streams server-sent events (text/event-stream), which cannot be served through ASGI"},
      {"/take", "This route takes over the connection, which cannot be served through ASGI"},
  };
  for (const Case& c : cases) {
    for (std::string method : {"GET", "HEAD"}) {
      SCOPED_TRACE(method + " " + c.target);
      AsgiHttpScope scope = get_scope(c.target);
      scope.method = method;
      scope.query_string = "token=secret";
      auto messages = dispatch(scope, one_request());
      ASSERT_TRUE(messages) << messages.error().text();
      EXPECT_EQ(std::get<ResponseStart>(messages->at(0)).status, 501);
      EXPECT_EQ(header_of(*messages, "content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(header_of(*messages, "content-length"), std::to_string(c.body.size()));
      EXPECT_EQ(body_text(*messages), method == "HEAD" ? "" : c.body);
    }
  }
  auto warned = diag.with_message("route cannot be served through ASGI; answered 501");
  // Two routes times two methods give four warnings in the order of the loops, so index 0 is GET
  // /events and index 3 is HEAD /take.
  ASSERT_EQ(warned.size(), 4u);
  EXPECT_EQ(warned[0].level, verided::observability::Level::Warn);
  EXPECT_EQ(*warned[0].field("path"), "/events");  // the query is not logged
  EXPECT_EQ(*warned[3].field("path"), "/take");
}

// Values put into the extensions before the dispatch are found by their type in the handler.
TEST(AsgiDispatch, ExtensionsReachTheHandler) {
  struct Marker {
    int value;
  };
  auto router = std::make_shared<Router>();
  ASSERT_TRUE(router->route("/", MethodRouter::get([](Request r) -> Task<Response> {
    // The result may be empty, so it is tested before use. The second dispatch passes no
    // extensions and takes that branch, which also shows that the first one's marker did not stay
    // behind in the router.
    auto marker = r.extensions.get<Marker>();
    co_return Response::text(200, marker ? std::to_string(marker->value) : "none");
  })));
  Extensions ext;
  ext.insert(std::make_shared<const Marker>(Marker{7}));
  auto with = run_task(dispatch_http(router, get_scope(), one_request(), std::move(ext)));
  ASSERT_TRUE(with);
  EXPECT_EQ(body_text(*with), "7");
  auto without = run_task(dispatch_http(router, get_scope(), one_request(), {}));
  EXPECT_EQ(body_text(*without), "none");
}
