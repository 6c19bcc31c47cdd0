// Route permissions: path canonicalisation, the route table build and its warnings, the
// specificity order of patterns, the grant rule and the request check.
#include "auth/rbac.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "auth/per_user_rate_limit.hpp"
#include "observability/diag.hpp"

namespace verided::auth {
namespace {

namespace obs = observability;
using rbac::RbacConfig;

struct Capture {
  std::shared_ptr<obs::CaptureSink> sink = obs::CaptureSink::install();
  ~Capture() { sink->uninstall(); }
  std::vector<obs::Event> with_message_prefix(std::string_view prefix) const {
    std::vector<obs::Event> out;
    for (auto& e : sink->events()) {
      if (e.message.starts_with(prefix)) out.push_back(e);
    }
    return out;
  }
};

TEST(CanonicalRequestPath, DecodesOnceOrRefusesWithItsReason) {
  struct Case {
    std::string raw;
    std::string expected;  // the path, or "!" + reason
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"/a/./b", "/a/./b"},
      {"/api/caf%C3%A9", "/api/caf\xC3\xA9"},
      {"/a/../b", "!request path contains a '..' segment"},
      {"/a/%2e%2e/b", "!request path contains a '..' segment"},
      {"/a/.../b", "/a/.../b"},
      {"/a//b", "!request path contains a doubled separator"},
      {"/a%2F", "!request path decodes to a different number of segments"},
      {"/a%252F", "!request path is still percent-encoded after one decode"},
      {"/a%0Ab", "!request path contains a control character"},
      {"/a%C2%85", "!request path contains a control character"},
      {"/a%E2%80%A8", "!request path contains a control character"},
      {"/a%FF", "!request path is still percent-encoded after one decode"},
      {"/a%zz", "/a%zz"},
      {"/A/b/", "/A/b/"},
      {"/a+b", "/a+b"},
  };
  for (const auto& c : cases) {
    auto got = rbac::canonical_request_path(c.raw);
    const std::string text = got ? *got : "!" + std::string(got.error());
    EXPECT_EQ(text, c.expected) << c.raw;
  }
}

TEST(RouteTable, CanonicalisesKeysAndWarnsAboutInertAndCollidingOnes) {
  Capture cap;
  RbacConfig cfg;
  cfg.route_permissions = {{"GET /api/caf%C3%A9", "p1"}, {"GET /a%2Fb", "p2"}, {"GET/api", "p3"},
                           {"GET /x%41", "first"},       {"GET /xA", "second"}};
  auto table = rbac::canonicalize_route_permissions(cfg);
  const std::map<std::string, std::string> expected = {{"GET /api/caf\xC3\xA9", "p1"},
                                                       {"GET /a%2Fb", "p2"},
                                                       {"GET/api", "p3"},
                                                       {"GET /xA", "first"}};
  EXPECT_EQ(table->route_permissions, expected);
  auto inert = cap.with_message_prefix("RBAC: route_permissions entry can never match");
  ASSERT_EQ(inert.size(), 2u);
  EXPECT_EQ(*inert[0].field("route"), "GET /a%2Fb");
  EXPECT_EQ(*inert[0].field("reason"), "request path decodes to a different number of segments");
  EXPECT_EQ(*inert[1].field("reason"), "route_permissions key is not \"METHOD /path\"");
  EXPECT_EQ(inert[1].field("reason")->size(), 43u);
  auto collide = cap.with_message_prefix("RBAC: two route_permissions entries");
  ASSERT_EQ(collide.size(), 1u);
  EXPECT_EQ(*collide[0].field("route"), "GET /xA");
  EXPECT_EQ(*collide[0].field("kept"), "first");
  EXPECT_EQ(*collide[0].field("dropped"), "second");
}

TEST(RouteTable, WarnsForLowerCaseMethodUnreachableGrantAndUnreachableDefault) {
  Capture cap;
  RbacConfig cfg;
  cfg.route_permissions = {{"get /a", "p"}, {"PURGE /b", "q"}};
  cfg.roles = {{"r", {"a.b.*", "a.*", "*"}}};
  cfg.default_permission = "base";
  auto table = rbac::canonicalize_route_permissions(cfg);
  EXPECT_EQ(table->route_permissions.count("get /a"), 1u);  // kept as written
  auto method = cap.with_message_prefix("RBAC: route_permissions key names its method in lower case");
  ASSERT_EQ(method.size(), 1u);
  EXPECT_EQ(*method[0].field("route"), "get /a");
  auto grant = cap.with_message_prefix("RBAC: granted wildcard permission can never match");
  ASSERT_EQ(grant.size(), 1u);
  EXPECT_EQ(*grant[0].field("permission"), "a.b.*");
  auto unreachable = cap.with_message_prefix("RBAC: default_permission is set but can never be consulted");
  ASSERT_EQ(unreachable.size(), 1u);
  EXPECT_EQ(*unreachable[0].field("mapped_routes"), "2");

  cap.sink->clear();
  cfg.deny_by_default = false;
  rbac::canonicalize_route_permissions(cfg);
  EXPECT_TRUE(cap.with_message_prefix("RBAC: default_permission").empty());
}

TEST(RoutePattern, MatchesSegmentBySegment) {
  EXPECT_TRUE(rbac::route_pattern_matches("GET /users/{id}", "GET /users/42"));
  EXPECT_TRUE(rbac::route_pattern_matches("GET /users/{id}", "GET /users/"));
  EXPECT_FALSE(rbac::route_pattern_matches("GET /users/{id}", "GET /users"));
  EXPECT_FALSE(rbac::route_pattern_matches("GET /users/{id}", "GET /users/1/x"));
  EXPECT_FALSE(rbac::route_pattern_matches("POST /users/{id}", "GET /users/1"));
  EXPECT_TRUE(rbac::route_pattern_matches("GET /{}/x", "GET /a/x"));
}

TEST(RequiredPermission, ExactBeforePatternAndMostSpecificPatternWins) {
  Capture cap;
  RbacConfig cfg;
  cfg.route_permissions = {{"GET /users/{id}", "users.read"}, {"GET /users/me", "users.me"},
                           {"GET /a/{x}/c", "p1"},            {"GET /a/b/{y}", "p2"},
                           {"GET /s/{x}/t", "same"},          {"GET /s/u/{y}", "same"}};
  EXPECT_EQ(rbac::required_permission(cfg, "GET", "/users/me"), "users.me");
  EXPECT_EQ(rbac::required_permission(cfg, "GET", "/users/42"), "users.read");
  EXPECT_EQ(rbac::required_permission(cfg, "GET", "/nothing"), std::nullopt);
  EXPECT_TRUE(cap.with_message_prefix("RBAC: more than one").empty());
  EXPECT_EQ(rbac::required_permission(cfg, "GET", "/a/b/c"), "p2");
  auto warned = cap.with_message_prefix("RBAC: more than one");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "verided_auth::rbac");
  EXPECT_EQ(*warned[0].field("candidates"), "2");
  EXPECT_EQ(*warned[0].field("pattern"), "GET /a/b/{y}");
  EXPECT_EQ(rbac::required_permission(cfg, "GET", "/s/u/t"), "same");
  EXPECT_EQ(cap.with_message_prefix("RBAC: more than one").size(), 1u);
}

TEST(PermissionGrant, WildcardsCoverTheTextUpToTheFirstFullStop) {
  const std::vector<std::string> users = {"users.*"};
  EXPECT_TRUE(rbac::permission_granted(users, "users.read"));
  EXPECT_TRUE(rbac::permission_granted(users, "users.read.all"));
  EXPECT_TRUE(rbac::permission_granted(users, "users"));
  EXPECT_FALSE(rbac::permission_granted(users, "orders.read"));
  const std::vector<std::string> deep = {"a.b.*"};
  EXPECT_FALSE(rbac::permission_granted(deep, "a.b.c"));
  EXPECT_FALSE(rbac::permission_granted(deep, "a.b"));
  EXPECT_TRUE(rbac::permission_granted({"*"}, "anything.at.all"));
  const std::vector<std::string> colon = {"organizations:*"};
  EXPECT_TRUE(rbac::permission_granted(colon, "organizations:*"));
  EXPECT_FALSE(rbac::permission_granted(colon, "organizations:read"));
  EXPECT_FALSE(rbac::permission_granted({}, "x"));
}

TEST(RbacCheck, FailsClosedOnEveryUnauthorisableRequest) {
  using Kind = rbac::Decision::Kind;
  RbacConfig cfg;
  cfg.roles = {{"admin", {"*"}}, {"", {"open.read"}}, {"reader", {"docs.read"}}};
  cfg.route_permissions = {{"GET /docs/{id}", "docs.read"}, {"GET /open", "open.read"}};
  auto table = rbac::canonicalize_route_permissions(cfg);
  auto reader = JwtClaims::make("u1").with_role("reader");
  auto roleless = JwtClaims::make("u2");
  auto admin = JwtClaims::make("u3").with_role("admin");

  EXPECT_EQ(rbac::check_request(*table, "GET", "/docs/1", &reader).kind, Kind::Pass);
  EXPECT_EQ(rbac::check_request(*table, "GET", "/docs/1", nullptr).kind, Kind::Forbidden);
  EXPECT_EQ(rbac::check_request(*table, "GET", "/docs/1", &roleless).kind, Kind::Forbidden);
  // A token without "role" is judged as the empty role name.
  EXPECT_EQ(rbac::check_request(*table, "GET", "/open", &roleless).kind, Kind::Pass);
  EXPECT_EQ(rbac::check_request(*table, "GET", "/unmapped", &admin).kind, Kind::Forbidden);
  auto bad = rbac::check_request(*table, "GET", "/docs/../admin", &admin);
  EXPECT_EQ(bad.kind, Kind::Malformed);
  EXPECT_EQ(bad.reason, "request path contains a '..' segment");

  cfg.deny_by_default = false;
  auto open = rbac::canonicalize_route_permissions(cfg);
  EXPECT_EQ(rbac::check_request(*open, "GET", "/unmapped", nullptr).kind, Kind::Pass);

  Capture cap;
  cfg.deny_by_default = true;
  cfg.default_permission = "docs.read";
  cfg.strict_route_matching = true;
  auto strict = rbac::canonicalize_route_permissions(cfg);
  EXPECT_EQ(rbac::check_request(*strict, "GET", "/unmapped", &reader).kind, Kind::Forbidden);
  cfg.strict_route_matching = false;
  auto lenient = rbac::canonicalize_route_permissions(cfg);
  EXPECT_EQ(rbac::check_request(*lenient, "GET", "/unmapped", &reader).kind, Kind::Pass);
  EXPECT_EQ(rbac::check_request(*lenient, "GET", "/unmapped", &roleless).kind, Kind::Forbidden);
  auto weaker = cap.with_message_prefix("RBAC: no mapping matched this route");
  ASSERT_EQ(weaker.size(), 2u);
  EXPECT_EQ(*weaker[0].field("mapped_routes"), "2");
}

TEST(PerUserRateLimiter, CountsFixedWindowsPerKey) {
  PerUserRateLimiter limiter;
  const std::uint64_t t0 = 1'700'000'000;
  auto first = limiter.check_at("user:a", 2, 60, t0);
  EXPECT_TRUE(first.allowed);
  EXPECT_EQ(first.remaining, 1u);
  EXPECT_EQ(first.reset, t0 + 60);
  auto second = limiter.check_at("user:a", 2, 60, t0 + 10);
  EXPECT_TRUE(second.allowed);
  EXPECT_EQ(second.remaining, 0u);
  EXPECT_EQ(second.reset, t0 + 60);
  auto third = limiter.check_at("user:a", 2, 60, t0 + 20);
  EXPECT_FALSE(third.allowed);
  EXPECT_EQ(third.remaining, 0u);
  EXPECT_TRUE(limiter.check_at("user:b", 2, 60, t0 + 20).allowed);
  auto next_window = limiter.check_at("user:a", 2, 60, t0 + 61);
  EXPECT_TRUE(next_window.allowed);
  EXPECT_EQ(next_window.reset, t0 + 121);
  EXPECT_EQ(limiter.check_at("zero", 0, 60, t0).allowed, false);
}

TEST(PerUserRateLimiter, SweepsExpiredKeysOnlyPastTheTrackedLimit) {
  PerUserRateLimiter limiter(2);
  const std::uint64_t t0 = 1'700'000'000;
  for (auto key : {"a", "b", "c"}) limiter.check_at(key, 5, 60, t0);
  EXPECT_EQ(limiter.tracked_keys(), 3u);
  limiter.check_at("d", 5, 60, t0 + 30);  // nothing expired yet
  EXPECT_EQ(limiter.tracked_keys(), 4u);
  limiter.check_at("e", 5, 60, t0 + 61);  // a, b, c expired; d still running
  EXPECT_EQ(limiter.tracked_keys(), 2u);
}

TEST(PerUserRateLimiter, ConcurrentRequestsOfOneKeyAreEachCountedOnce) {
  PerUserRateLimiter limiter;
  const std::uint64_t t0 = 1'700'000'000;
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) allowed += limiter.check_at("user:x", 1000, 60, t0).allowed ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(allowed.load(), 1000);
}

}  // namespace
}  // namespace verided::auth
