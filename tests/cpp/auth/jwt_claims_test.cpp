#include "auth/jwt_claims.hpp"

#include <gtest/gtest.h>

namespace verided::auth {
namespace {

TEST(JwtClaimsWrite, NewClaimsHoldSubExpIatInOrder) {
  const JwtClaims c = JwtClaims::make("alice");
  EXPECT_EQ(c.exp, c.iat + 3600);
  EXPECT_EQ(write_claims(c), "{\"sub\":\"alice\",\"exp\":" + std::to_string(c.exp) + ",\"iat\":" + std::to_string(c.iat) + "}");
}

TEST(JwtClaimsWrite, FixedMemberOrderAndExtrasByKey) {
  JwtClaims c = JwtClaims::make("u").with_role("admin").with_tenant("t1").with_issuer("me");
  c.exp = 20;
  c.iat = 10;
  c.extra.insert("zeta", core::json::Json(1));
  c.extra.insert("alpha", core::json::Json("x"));
  EXPECT_EQ(write_claims(c),
            R"({"sub":"u","role":"admin","tenant_id":"t1","exp":20,"iat":10,"iss":"me","alpha":"x","zeta":1})");
  c.aud = std::vector<std::string>{"b", "a", "b"};
  c.permissions = std::vector<std::string>{};
  EXPECT_EQ(write_claims(c), R"({"sub":"u","role":"admin","tenant_id":"t1","exp":20,"iat":10,"iss":"me",)"
                             R"("aud":["b","a","b"],"permissions":[],"alpha":"x","zeta":1})");
  auto back = read_claims(write_claims(c));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, c);
}

TEST(JwtClaimsRead, KeepsAudOrderNullsAndExtraTypes) {
  auto c = read_claims(
      R"({"sub":"","exp":18446744073709551615,"iat":0,"aud":["web","api"],"role":null,)"
      R"("nbf":1.5,"jti":"j","tenant":{"a":[1]},"org":false})");
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->sub, "");
  EXPECT_EQ(c->exp, UINT64_MAX);
  EXPECT_EQ(c->aud, (std::vector<std::string>{"web", "api"}));
  EXPECT_FALSE(c->role.has_value());
  ASSERT_EQ(c->extra.size(), 4u);
  EXPECT_TRUE(c->extra.find("nbf")->if_float() != nullptr);
  EXPECT_TRUE(c->extra.find("jti")->is_string());
  EXPECT_TRUE(c->extra.find("tenant")->is_object());
  EXPECT_TRUE(c->extra.find("org")->is_bool());
}

TEST(JwtClaimsRead, RefusesWithATextNamingTheProblem) {
  struct Case {
    const char* json;
    const char* names;
  };
  const Case cases[] = {
      {R"({"sub":"a","exp":1,"iat":1,"aud":"api"})", "expected a sequence"},
      {R"({"sub":"a","exp":1,"iat":1,"aud":["api",1]})", "expected a string"},
      {R"({"sub":"a","exp":1.5,"iat":1})", "expected u64"},
      {R"({"sub":"a","exp":-1,"iat":1})", "expected u64"},
      {R"({"sub":"a","exp":1e3,"iat":1})", "expected u64"},
      {R"({"sub":"a","exp":"1","iat":1})", "expected u64"},
      {R"({"sub":"a","exp":18446744073709551616,"iat":1})", "u64"},
      {R"({"sub":"a","sub":"b","exp":1,"iat":1})", "duplicate field `sub`"},
      {R"({"sub":"a","exp":1})", "missing field `iat`"},
      {R"({"exp":1,"iat":1})", "missing field `sub`"},
      {R"(["a",1,1])", "struct JwtClaims"},
      {R"("claims")", "struct JwtClaims"},
  };
  for (const Case& c : cases) {
    auto r = read_claims(c.json);
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_NE(r.error().find(c.names), std::string::npos) << c.json << " -> " << r.error();
  }
}

TEST(JwtClaimsRead, RepeatedExtraKeyKeepsTheLastValue) {
  auto c = read_claims(R"({"sub":"a","exp":1,"iat":1,"x":1,"x":2})");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c->extra.find("x"), core::json::Json(2));
}

TEST(TenantResolution, CandidatesInOrderWithConflicts) {
  struct Case {
    const char* json;
    std::optional<TenantResolution> expected;
  };
  const Case cases[] = {
      {R"({"sub":"a","exp":1,"iat":1,"tenant_id":"  acme \t"})", TenantResolution{"acme", "tenant_id", {}}},
      {R"({"sub":"a","exp":1,"iat":1,"tenant":"t","org":"o"})", TenantResolution{"t", "tenant", {"org"}}},
      {R"({"sub":"a","exp":1,"iat":1,"tenant_id":"t","tenant":" t ","org":"o"})",
       TenantResolution{"t", "tenant_id", {"org"}}},
      {R"({"sub":"a","exp":1,"iat":1,"tenant_id":" \u3000 ","org":"o"})", TenantResolution{"o", "org", {}}},
      {R"({"sub":"a","exp":1,"iat":1,"tenant":7,"org":"o"})", TenantResolution{"o", "org", {}}},
      {R"({"sub":"a","exp":1,"iat":1,"tenant":7})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto claims = read_claims(c.json);
    ASSERT_TRUE(claims.has_value()) << c.json;
    EXPECT_EQ(claims->tenant_resolution(), c.expected) << c.json;
  }
}

}  // namespace
}  // namespace verided::auth
