/*
 * Checks how the session layer finds a session id in a request, creates a session when none
 * matches, and writes the cookie on the way out. A request passes through the layer, which
 * attaches a Session for the handler to read from the request's extensions, and the response
 * passes back through it. The router fixture shares its backend and the last seen id with the
 * test.
 */
#include "velder/channels/session_layer.hpp"

#include <gtest/gtest.h>

#include "channel_test_support.hpp"

namespace verided::velder::channels {
namespace {

using velder::testing::call;
using velder::testing::request_with;

struct SessionRouter {
  std::shared_ptr<MemorySessionBackend> backend = std::make_shared<MemorySessionBackend>();
  std::shared_ptr<std::string> seen_id = std::make_shared<std::string>();
  Router router;

  explicit SessionRouter(SessionConfig config = {}) {
    // The handler captures this local copy of the shared pointer instead of `this`, so it does not
    // depend on where the fixture lives.
    auto seen = seen_id;
    EXPECT_TRUE(router.route("/", MethodRouter::get([seen](Request r) -> async::Task<Response> {
                               auto s = r.extensions.get<Session>();
                               *seen = s ? s->id : "";
                               Response out = Response::text(200, "ok");
                               out.headers.add("set-cookie", "theme=dark; Path=/");
                               // Uses the layer's own cookie name, to show that a handler cannot
                               // set the session cookie while the layer writes it.
                               out.headers.add("set-cookie", "velder_session=forged; Path=/");
                               co_return out;
                             })));
    router.layer(session_layer(std::move(config), backend));
  }

  std::vector<std::string> cookies(const Response& r) const {
    std::vector<std::string> out;
    for (const auto& f : r.headers)
      if (http::iequals(f.name, "set-cookie")) out.push_back(f.value);
    return out;
  }
};

TEST(SessionLayer, IdSources) {
  SessionConfig config;
  Headers cookie{{"cookie", "a=1; velder_session=abc; b=2"}};
  // The cookie name must match in full, an empty value is skipped in favour of a later one, and
  // the X-Session-Id header wins over the cookie.
  EXPECT_EQ(session_id_from_request(cookie, config), "abc");
  EXPECT_EQ(session_id_from_request(Headers{{"cookie", "velder_session=; velder_session=x"}}, config), "x");
  EXPECT_FALSE(session_id_from_request(Headers{{"cookie", "velder_session="}}, config));
  EXPECT_EQ(session_id_from_request(Headers{{"cookie", "velder_session=abc"}, {"X-Session-Id", "hdr"}}, config), "hdr");
  EXPECT_FALSE(session_id_from_request(Headers{{"cookie", "velder_sessionX=abc"}}, config));
}

TEST(SessionLayer, NewSessionAndCookie) {
  SessionRouter s;
  // An id the backend does not know is not adopted: the client gets a fresh 36-character id
  // instead, so it cannot choose its own.
  Response r = call(s.router, request_with("GET", "/", {{"cookie", "velder_session=unknown"}}));
  EXPECT_EQ(s.seen_id->size(), 36u);
  EXPECT_NE(*s.seen_id, "unknown");
  EXPECT_EQ(s.backend->size(), 1u);
  // The handler's own cookies stay; only the session cookie of our name is replaced.
  EXPECT_EQ(s.cookies(r), (std::vector<std::string>{"theme=dark; Path=/",
                                                    "velder_session=" + *s.seen_id + "; Path=/; SameSite=Lax; HttpOnly"}));

  // The stored session is found again by its id.
  const std::string first = *s.seen_id;
  call(s.router, request_with("GET", "/", {{"X-Session-Id", first}}));
  EXPECT_EQ(*s.seen_id, first);
  EXPECT_EQ(s.backend->size(), 1u);
}

TEST(SessionLayer, CookieSettings) {
  SessionConfig secure;
  secure.secure = true;
  secure.http_only = false;
  EXPECT_EQ(session_cookie_text(secure, "id"), "velder_session=id; Path=/; SameSite=Lax; Secure");
  SessionConfig bad;
  bad.same_site = "Lax\r\nX: y";
  // Line breaks in a setting would split the header, so no cookie text is produced at all.
  EXPECT_FALSE(session_cookie_text(bad, "id"));
  SessionConfig off;
  off.set_cookie = false;
  SessionRouter s(off);
  Response r = call(s.router, request_with("GET", "/"));
  // With set_cookie off the layer leaves even the cookie of its own name alone.
  EXPECT_EQ(s.cookies(r).size(), 2u);  // the handler's two, untouched
}

}  // namespace
}  // namespace verided::velder::channels
