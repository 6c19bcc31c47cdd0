// The router: captures, catch-alls and their priority, 404 and 405, HEAD, merge and nest,
// and layers that wrap only the routes present when they are added.
#include <gtest/gtest.h>

#include "support/run_task.hpp"
#include "velder/router.hpp"

using namespace verided::velder;
using verided::async::Task;
using verided::async::testing::run_task;

namespace {

// A handler answering "<label>" plus its captures.
Handler echo(std::string label) {
  // The label is read through the closure, not from the coroutine's frame, so the closure has to
  // outlive the running task. The request is a by-value parameter and does live in the frame.
  return [label](Request r) -> Task<Response> {
    std::string out = label;
    // Captures are added in the order the router lists them: label "two" with a=ab and rest=c d/e
    // gives "two a=ab rest=c d/e".
    for (const auto& c : r.captures) out += " " + c.name + "=" + c.value;
    co_return Response::text(200, out);
  };
}

// Runs the routing task to its end and returns the answer, so the tests can stay synchronous. The
// method is passed on as written, which the lower-case "get" case relies on.
Response call(const Router& router, std::string method, std::string target) {
  return run_task(router.call(Request::make(std::move(method), std::move(target))));
}

// A layer that appends its name to a response header.
LayerRef tag(std::string name) {
  // The name is added only after the inner handler has answered. The innermost layer therefore
  // writes first, and the header lists layers from the inside out.
  return make_layer(name, [name](Request r, Next next) -> Task<Response> {
    auto inner = next(std::move(r));
    Response resp = co_await std::move(inner);
    std::string seen(resp.headers.get("x-layers").value_or(""));
    // set() replaces the old value, so that value is copied into `seen` beforehand and joined with
    // the new name: "first" becomes "first,second".
    resp.headers.set("x-layers", seen.empty() ? name : seen + "," + name);
    co_return resp;
  });
}

// The literal /users/me is added after /users/{id} and still wins, so priority comes from the
// pattern and not from the order of registration.
TEST(Router, CapturesAndPriority) {
  Router r;
  ASSERT_TRUE(r.route("/users/{id}", MethodRouter::get(echo("user"))));
  ASSERT_TRUE(r.route("/users/me", MethodRouter::get(echo("me"))));
  ASSERT_TRUE(r.route("/files/{*rest}", MethodRouter::get(echo("files"))));
  ASSERT_TRUE(r.route("/", MethodRouter::get(echo("root"))));
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // The query is cut off and captures are percent-decoded, so "/users/a%20b?x=1" gives id "a b".
  // An empty last segment still matches, as "/users/" and "/files/" show, but "/files" lacks the
  // slash its pattern needs. {id} covers a single segment, so "/users/7/x" finds nothing.
  for (const auto& c : std::vector<Case>{{"/users/7", 200, "user id=7"},
                                         {"/users/me", 200, "me"},
                                         {"/users/a%20b?x=1", 200, "user id=a b"},
                                         {"/users/", 200, "user id="},
                                         {"/files/a/b/c", 200, "files rest=a/b/c"},
                                         {"/files/", 200, "files rest="},
                                         {"/files", 404, ""},
                                         {"/", 200, "root"},
                                         {"/nope", 404, ""},
                                         {"/users/7/x", 404, ""}}) {
    Response resp = call(r, "GET", c.target);
    EXPECT_EQ(resp.status, c.status) << c.target;
    EXPECT_EQ(resp.body, c.body) << c.target;
  }
}

// The parser lets a target through without its leading "/" ("GET ab HTTP/1.1"); such a
// path is matched as if it had one, and its captures are what was matched.
TEST(Router, CapturesOfAPathWithoutItsLeadingSlash) {
  Router r;
  ASSERT_TRUE(r.route("/{name}", MethodRouter::get(echo("one"))));
  // The two patterns name their first segment differently, yet both are accepted because their
  // shapes differ. The trailing slash in "ab/" selects this one, with an empty rest.
  ASSERT_TRUE(r.route("/{a}/{*rest}", MethodRouter::get(echo("two"))));
  for (const auto& [target, body] : std::vector<std::pair<std::string, std::string>>{
           {"ab", "one name=ab"},
           {"/ab", "one name=ab"},
           {"ab/c%20d/e", "two a=ab rest=c d/e"},
           {"/ab/c%20d/e", "two a=ab rest=c d/e"},
           {"ab/", "two a=ab rest="}}) {
    EXPECT_EQ(call(r, "GET", target).body, body) << target;
  }
}

// A known path with an unsupported method gives 405 and an Allow list instead of 404. HEAD runs
// the GET handler, and at this level its body is still present. Method names are case-sensitive,
// so "get" is refused.
TEST(Router, MethodNotAllowedAndHead) {
  Router r;
  ASSERT_TRUE(r.route("/x", MethodRouter::get(echo("get")).add(Method::Delete, echo("del"))));
  Response post = call(r, "POST", "/x");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.headers.get("allow"), "GET,DELETE");
  EXPECT_EQ(call(r, "HEAD", "/x").body, "get");
  EXPECT_EQ(call(r, "get", "/x").status, 405);
}

// Adding another method to an identical pattern extends the route, while repeating a method is a
// conflict. Renaming the capture at the same position is a conflict too, even for a method not yet
// taken.
TEST(Router, ConflictsAndMalformedPatterns) {
  Router r;
  ASSERT_TRUE(r.route("/a/{id}", MethodRouter::get(echo("a"))));
  EXPECT_TRUE(r.route("/a/{id}", MethodRouter::post(echo("a2"))));
  auto twice = r.route("/a/{id}", MethodRouter::get(echo("a3")));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), VelderError::Kind::RouteConflict);
  auto shape = r.route("/a/{name}", MethodRouter::on(Method::Put, echo("p")));
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error().kind(), VelderError::Kind::RouteConflict);
  // In turn: no leading slash, a catch-all that is not last, text beside a capture in one segment,
  // and a capture without a name. These are reported as Config errors, apart from clashes between
  // valid patterns.
  for (auto bad : {"users", "/a/{*rest}/b", "/x{y}", "/{}"}) {
    auto refused = r.route(bad, MethodRouter::get(echo("b")));
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().kind(), VelderError::Kind::Config) << bad;
  }
}

// /inner exists before both layers, /middle before the second only, and /outer before neither.
// Moving a route() call across a layer() call therefore changes which layers that route passes
// through.
TEST(Router, LayerWrapsOnlyRoutesPresentWhenAdded) {
  Router r;
  ASSERT_TRUE(r.route("/inner", MethodRouter::get(echo("i"))));
  r.layer(tag("first"));
  ASSERT_TRUE(r.route("/middle", MethodRouter::get(echo("m"))));
  r.layer(tag("second"));
  ASSERT_TRUE(r.route("/outer", MethodRouter::get(echo("o"))));
  EXPECT_EQ(call(r, "GET", "/inner").headers.get("x-layers"), "first,second");
  EXPECT_EQ(call(r, "GET", "/middle").headers.get("x-layers"), "second");
  EXPECT_FALSE(call(r, "GET", "/outer").headers.contains("x-layers"));
  // The fallback and the 405 answer of a layered table pass the layers too.
  EXPECT_EQ(call(r, "GET", "/missing").headers.get("x-layers"), "first,second");
  EXPECT_EQ(call(r, "POST", "/inner").headers.get("x-layers"), "first,second");
}

TEST(Router, MergeAndNestKeepLayers) {
  Router api;
  ASSERT_TRUE(api.route("/", MethodRouter::get(echo("admin-root"))));
  ASSERT_TRUE(api.route("/users/{id}", MethodRouter::get(echo("admin-user"))));
  // The layer is added before nesting, so it belongs to the routes of `api`; the test then checks
  // that it travels with them into `app`.
  api.layer(tag("admin"));
  Router app;
  ASSERT_TRUE(app.route("/x", MethodRouter::get(echo("x"))));
  ASSERT_TRUE(app.nest("/admin", api));
  // The nested "/" answers at the bare prefix, without a trailing slash.
  EXPECT_EQ(call(app, "GET", "/admin").body, "admin-root");
  Response user = call(app, "GET", "/admin/users/3");
  EXPECT_EQ(user.body, "admin-user id=3");
  EXPECT_EQ(user.headers.get("x-layers"), "admin");
  // A prefix may be neither the root nor end in a slash. Both calls are refused even though the
  // nested router is empty.
  EXPECT_FALSE(app.nest("/", Router()));
  EXPECT_FALSE(app.nest("/admin/", Router()));
  Router other;
  ASSERT_TRUE(other.route("/x", MethodRouter::post(echo("x-post"))));
  // Both routers define /x, but with different methods, so merging joins them into one route that
  // answers GET and POST.
  ASSERT_TRUE(app.merge(other));
  EXPECT_EQ(call(app, "POST", "/x").body, "x-post");
  EXPECT_EQ(call(app, "GET", "/x").body, "x");
}

TEST(RequestParts, QueryHeadersAndExtensions) {
  // For a repeated key the first value wins, so a is "1". "%2B" decodes to a plus sign and a bare
  // "+" to a space. A key without "=" yields an empty string, which differs from the absent "c".
  Request r = Request::make("GET", "/p?a=1&b=x%2By+z&a=2&flag");
  EXPECT_EQ(r.path, "/p");
  EXPECT_EQ(r.query_param("a"), "1");
  EXPECT_EQ(r.query_param("b"), "x+y z");
  EXPECT_EQ(r.query_param("flag"), "");
  EXPECT_FALSE(r.query_param("c"));
  r.headers.add("X-Tab", "a\tb");
  // A tab is accepted as text, but another control character makes header_text() return nothing.
  r.headers.add("x-ctl", "a\x01");
  EXPECT_EQ(r.header_text("x-tab"), "a\tb");
  EXPECT_FALSE(r.header_text("x-ctl"));
  // Extensions are looked up by type alone, so a local struct is enough to act as its own key.
  struct Tenant {
    std::string id;
  };
  r.extensions.insert(std::make_shared<const Tenant>(Tenant{"t1"}));
  EXPECT_EQ(r.extensions.get<Tenant>()->id, "t1");
  r.extensions.remove<Tenant>();
  EXPECT_EQ(r.extensions.get<Tenant>(), nullptr);
}

}  // namespace
