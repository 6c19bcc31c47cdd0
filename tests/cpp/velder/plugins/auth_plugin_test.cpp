// The authentication plugin through a real router: registration, the JWT layer with
// HMAC, RSA, P-256 and JWKS keys (tokens from our core and from PyJWT in a child
// process), the API-key layer, the per-user rate limit, route permissions, the install
// order and the enterprise shorthand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../auth/key_fixtures.hpp"
#include "auth/jwt.hpp"
#include "observability/diag.hpp"
#include "support/run_task.hpp"
#include "velder/plugins/auth_plugin.hpp"
#include "velder/router.hpp"

namespace verided::velder {
namespace {

namespace obs = observability;
using async::testing::run_task;

// Exactly 32 bytes, the smallest secret HS256 accepts here; one byte less is refused, as a later
// test shows.
const std::string kSecret(32, 'k');

// One GET/POST route that answers with what the layers left in the request.
Router echo_router() {
  Router router;
  Handler h = [](Request r) -> async::Task<Response> {
    // "-" stands for a request without verified claims. An API-key identity is appended, so "alice
    // key=key-1" proves that both layers ran, while "- key=k5k5k" proves the key layer alone.
    std::string who = r.extensions.claims ? r.extensions.claims->sub : "-";
    if (auto id = r.extensions.get<ApiKeyIdentity>()) who += " key=" + id->key_prefix;
    co_return Response::text(200, who);
  };
  MethodRouter m;
  m.add(Method::Get, h).add(Method::Post, h);
  // The catch-all pattern lets a test use whatever path it likes, so a refusal comes from a layer
  // and not from a missing route.
  EXPECT_TRUE(router.route("/{*rest}", std::move(m)).has_value());
  return router;
}

// Runs the request through the router in process and waits for the answer. The layers must be
// installed before this is called.
Response call(const Router& router, std::string method, std::string target, Headers headers = {}) {
  Request r = Request::make(std::move(method), std::move(target));
  r.headers = std::move(headers);
  return run_task(router.call(std::move(r)));
}

// An empty token still yields "Bearer " with its trailing space, which the JWT layer treats
// differently from a missing header.
Headers bearer(const std::string& token) { return {{"authorization", "Bearer " + token}}; }

// Dereferences the result unchecked, so the config must be able to sign: a strong enough secret or
// a private key.
std::string token_for(const auth::JwtConfig& config, auth::JwtClaims claims) { return *config.create_token(claims); }

// A token signed by PyJWT in a python3 child.
std::string pyjwt_token(const std::string& alg, const std::string& key, const std::string& kid = "") {
  // mkstemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char path[] = "/tmp/velder-pyjwt-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // Passing the key through a file means that a PEM with several lines needs no shell quoting.
  EXPECT_EQ(write(fd, key.data(), key.size()), static_cast<ssize_t>(key.size()));
  close(fd);
  // Under "python3 -c" argv[0] is "-c", so the algorithm is argv[1], the key path argv[2] and the
  // optional key id argv[3]. The script uses single quotes alone because the command wraps it in
  // double quotes for the shell. The token expires 600 seconds after it is made.
  const std::string script =
      "import jwt,sys,time\n"
      "key=open(sys.argv[2]).read()\n"
      "now=int(time.time())\n"
      "h={'kid':sys.argv[3]} if len(sys.argv)>3 else None\n"
      "print(jwt.encode({'sub':'py','role':'admin','iat':now,'exp':now+600},key,algorithm=sys.argv[1],headers=h))\n";
  // The arguments are not quoted, so alg and kid must be plain words without spaces or shell
  // characters.
  std::string cmd = "python3 -c \"" + script + "\" " + alg + " " + path + (kid.empty() ? "" : " " + kid);
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  // pclose waits for the child and returns its exit status, so a missing python3 or jwt module
  // fails here. Only after that may the key file be removed, since the child has to read it first.
  EXPECT_EQ(pclose(pipe), 0);
  unlink(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // The newline that print adds has been cut off; left in, it would end up inside the
  // authorization header.
  return out;
}

// Installs the sink on construction and removes it in the destructor, so a failed ASSERT that
// leaves the test early still uninstalls it. Declare it before the calls whose events matter.
struct AuthCapture {
  std::shared_ptr<obs::CaptureSink> sink = obs::CaptureSink::install();
  ~AuthCapture() { sink->uninstall(); }
  // Matches the whole message, not a part of it, and returns copies in the order they were logged.
  std::vector<obs::Event> messages(std::string_view m) const {
    std::vector<obs::Event> out;
    for (auto& e : sink->events()) {
      if (e.message == m) out.push_back(e);
    }
    return out;
  }
};

TEST(AuthPluginRegistration, ChecksItsPartsAndLogsThem) {
  VelderAuthPlugin weak;
  weak.jwt = auth::JwtConfig::make(std::string(20, 'x'));
  EXPECT_EQ(weak.on_register().error().message(),
            "plugin error: VelderAuthPlugin JWT validation failed: JWT secret too weak: must be at least 32 bytes for "
            "HS256");
  VelderAuthPlugin no_keys;
  // Having an API-key config is not enough; with no keys in it no request could pass, so
  // registration refuses it.
  no_keys.api_key = auth::ApiKeyConfig::make({});
  EXPECT_EQ(no_keys.on_register().error().message(), "plugin error: VelderAuthPlugin API key config has no keys");
  AuthCapture cap;
  VelderAuthPlugin rbac_only;
  // Permissions without any way to authenticate still register; the log then shows which parts are
  // present, as the strings "true" and "false".
  rbac_only.rbac = auth::rbac::RbacConfig{};
  ASSERT_TRUE(rbac_only.on_register().has_value());
  auto logged = cap.messages("VelderAuthPlugin registered");
  // ASSERT and not EXPECT, because indexing an empty vector on the next line would be undefined.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(*logged[0].field("jwt"), "false");
  EXPECT_EQ(*logged[0].field("rbac"), "true");
  EXPECT_EQ(*logged[0].field("rate_limit"), "false");
}

TEST(JwtLayer, RefusesWithFixedBodiesAndPassesVerifiedClaims) {
  Router router = echo_router();
  VelderAuthPlugin plugin;
  plugin.jwt = auth::JwtConfig::make(kSecret);
  ASSERT_TRUE(plugin.install(router).has_value());
  const std::string missing = R"({"code":"UNAUTHORIZED","error":"missing authorization header"})";
  const std::string invalid = R"({"code":"UNAUTHORIZED","error":"invalid or expired token"})";
  const std::string good = token_for(*plugin.jwt, auth::JwtClaims::make("alice"));
  // Every 401 names the scheme to answer with; a refused token also says why.
  const std::string challenge = R"(Bearer realm="velder")";
  const std::string refused_token = R"(Bearer realm="velder", error="invalid_token")";
  // None of these counts as a bearer credential, even with the good token inside: a bare scheme,
  // another scheme, a tab in place of the space, a longer word. They get the "missing" body and a
  // challenge without an error.
  for (const std::string& value :
       std::vector<std::string>{"", "Bearer", "Basic abc", "Bearer\t" + good, "Bearers " + good}) {
    Response r = call(router, "GET", "/x", {{"authorization", value}});
    EXPECT_EQ(r.status, 401) << value;
    EXPECT_EQ(r.body, missing) << value;
    EXPECT_EQ(r.headers.get("www-authenticate"), challenge) << value;
  }
  EXPECT_EQ(call(router, "GET", "/x").headers.get("www-authenticate"), challenge);
  // Here the scheme and its space are present but the token is empty, so it counts as a refused
  // token and not as a missing header.
  Response empty_token = call(router, "GET", "/x", bearer(""));
  EXPECT_EQ(empty_token.body, invalid);
  EXPECT_EQ(empty_token.headers.get("www-authenticate"), refused_token);
  // The scheme word compares without case, and more than one space may follow it.
  for (const std::string& scheme : {"bearer ", "BEARER ", "bEaReR   "}) {
    Response r = call(router, "GET", "/x", {{"authorization", scheme + good}});
    EXPECT_EQ(r.status, 200) << scheme;
    EXPECT_EQ(r.body, "alice") << scheme;
  }
  auto expired = auth::JwtClaims::make("old");
  // Seconds since 1970, so the token ran out long ago whatever the clock says. It is signed with
  // the right key, which leaves expiry as the sole reason for refusal.
  expired.iat = 1000;
  expired.exp = 2000;
  Response old = call(router, "GET", "/x", bearer(token_for(*plugin.jwt, expired)));
  EXPECT_EQ(old.body, invalid);
  EXPECT_EQ(old.headers.get("www-authenticate"), refused_token);
  // Same length and algorithm but another secret, so only the signature can give this token away.
  const auto other = auth::JwtConfig::make(std::string(32, 'z'));
  EXPECT_EQ(call(router, "GET", "/x", bearer(token_for(other, auth::JwtClaims::make("eve")))).status, 401);
  Response ok = call(router, "GET", "/x", bearer(good));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "alice");
  // The fallback is wrapped as well.
  Router empty;
  ASSERT_TRUE(plugin.install(empty).has_value());
  // This router has no routes at all, yet the answer is 401: a caller without a token cannot tell
  // unknown paths from existing ones.
  EXPECT_EQ(call(empty, "GET", "/nothing").status, 401);
}

TEST(JwtLayer, VerifiesRsaP256AndJwksTokensFromOurCoreAndFromPyJwt) {
  const auto rsa = auth::test::rsa_pair();
  const auto ec = auth::test::ec_pair();
  // One row per kind of key: the verifier the plugin gets, a token from our core and one from
  // PyJWT. An empty "ours" means that the row has no core token to try.
  struct Case {
    std::string name;
    auth::JwtConfig verifier;
    std::string ours;
    std::string theirs;
  };
  // The signers hold the private halves. The RS256 and ES256 rows verify with configs built from
  // the public PEM alone, so signing and checking do not share one object.
  auto rsa_signer = auth::JwtConfig::from_rsa_pem(std::string(rsa.private_pem), rsa.public_pem);
  auto ec_signer = auth::JwtConfig::from_ec_pem(std::string(ec.private_pem), ec.public_pem);
  ASSERT_TRUE(rsa_signer && ec_signer);
  // A set with a single key: the public members from the fixture plus the id "k1", which the PyJWT
  // token of the JWKS row repeats in its header.
  const std::string set = R"({"keys":[{)" + auth::test::jwk_members(ec.public_pem) + R"(,"kid":"k1"}]})";
  auto jwks = auth::JwtConfig::from_jwks(set, crypto::jws::Alg::ES256);
  ASSERT_TRUE(jwks.has_value());
  auth::JwtConfig hmac = auth::JwtConfig::make(kSecret);
  // HMAC is symmetric, so one config both signs and verifies. The PyJWT tokens are made while this
  // table is built and have to be used within their 600 seconds.
  const std::vector<Case> cases = {
      {"HS256", hmac, token_for(hmac, auth::JwtClaims::make("core")), pyjwt_token("HS256", kSecret)},
      {"RS256", *auth::JwtConfig::from_rsa_public_pem(rsa.public_pem),
       token_for(*rsa_signer, auth::JwtClaims::make("core")), pyjwt_token("RS256", rsa.private_pem)},
      {"ES256", *auth::JwtConfig::from_ec_public_pem(ec.public_pem),
       token_for(*ec_signer, auth::JwtClaims::make("core")), pyjwt_token("ES256", ec.private_pem)},
      {"JWKS", *jwks, "", pyjwt_token("ES256", ec.private_pem, "k1")},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh router; installing on a shared one would stack the layers and ask a
    // token to satisfy several keys at once.
    Router router = echo_router();
    VelderAuthPlugin plugin;
    plugin.jwt = c.verifier;
    ASSERT_TRUE(plugin.install(router).has_value()) << c.name;
    if (!c.ours.empty()) {
      EXPECT_EQ(call(router, "GET", "/x", bearer(c.ours)).body, "core") << c.name;
    }
    Response r = call(router, "GET", "/x", bearer(c.theirs));
    EXPECT_EQ(r.status, 200) << c.name << " " << r.body;
    // "py" is the subject written by the script in pyjwt_token.
    EXPECT_EQ(r.body, "py") << c.name;
  }
}

TEST(JwtLayer, SetupFailuresLeaveTheRouterUnwrapped) {
  Router router = echo_router();
  VelderAuthPlugin plugin;
  plugin.rbac = auth::rbac::RbacConfig{};
  // 31 bytes is one short of the HS256 minimum, the nearest length that must fail.
  plugin.jwt = auth::JwtConfig::make(std::string(31, 'x'));
  EXPECT_EQ(plugin.install(router).error().message(),
            "plugin error: VelderAuthPlugin JWT setup failed: JWT secret too weak: must be at least 32 bytes for HS256");
  // This fails at a different check: an asymmetric algorithm is selected but no verifying key is
  // set, so the length of a secret does not come into it.
  auth::JwtConfig asym;
  asym.algorithm = crypto::jws::Alg::RS256;
  plugin.jwt = asym;
  EXPECT_EQ(plugin.install(router).error().message(),
            "plugin error: VelderAuthPlugin JWT setup failed: auth configuration error: no JWT verifying key "
            "configured for the selected algorithm");
  // After two failed installs on the same router a request without a token still passes, so
  // neither attempt left a JWT layer behind, nor a permissions layer for the rbac set above.
  EXPECT_EQ(call(router, "GET", "/x").status, 200);
}

TEST(ApiKeyLayer, TakesTheKeyFromTheHeaderOrTheQuery) {
  Router router = echo_router();
  VelderAuthPlugin plugin;
  // Of these 40 characters the identity keeps the first eight, "01234567". Keys shorter than that,
  // such as "k5k5k", appear whole.
  const std::string long_key = "0123456789abcdefghij0123456789abcdefghij";
  plugin.api_key = auth::ApiKeyConfig::make(std::vector<std::string>{"k5k5k", long_key, "a b+c"});
  plugin.api_key->query_param = "api_key";
  ASSERT_TRUE(plugin.install(router).has_value());
  const std::string missing = R"({"code":"MISSING_API_KEY","error":"missing API key"})";
  const std::string invalid = R"({"code":"INVALID_API_KEY","error":"Forbidden"})";
  // One request and the exact answer expected for it; a 200 body names the key prefix that was
  // recognised.
  struct Case {
    std::string target;
    Headers headers;
    std::uint16_t status;
    std::string body;
  };
  // In the query "a+b%2Bc" the plus becomes a space and %2B a plus, giving the key "a b+c". %FF%FE
  // does not decode to valid UTF-8 and counts as missing, as does a header with a control
  // character. An empty header falls through to the query, so a key there still works. Just a
  // readable but unknown key earns 403.
  const std::vector<Case> cases = {
      {"/x", {{"x-api-key", "k5k5k"}}, 200, "- key=k5k5k"},
      {"/x", {{"X-API-KEY", long_key}}, 200, "- key=01234567"},
      {"/x?api_key=k5k5k", {}, 200, "- key=k5k5k"},
      {"/x?other=1&api_key=a+b%2Bc", {}, 200, "- key=a b+c"},
      {"/x?api_key=%FF%FE", {}, 401, missing},
      {"/x?api_key=", {}, 401, missing},
      {"/x?api_key", {}, 401, missing},
      {"/x", {{"x-api-key", ""}}, 401, missing},
      {"/x?api_key=k5k5k", {{"x-api-key", ""}}, 200, "- key=k5k5k"},
      {"/x", {{"x-api-key", "wrong"}}, 403, invalid},
      {"/x", {{"x-api-key", "k5k5k\x01"}}, 401, missing},
      {"/x", {}, 401, missing},
  };
  for (const auto& c : cases) {
    Response r = call(router, "GET", c.target, c.headers);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    // A missing key is challenged; a wrong one is not (another key would not help).
    const auto challenge = r.headers.get("www-authenticate");
    if (c.status == 401)
      EXPECT_EQ(challenge, R"(ApiKey realm="velder")") << c.target;
    else
      EXPECT_FALSE(challenge) << c.target;
  }
}

TEST(ApiKeyLayer, TheQueryKeyIsNeverLogged) {
  // Capturing begins before the plugin is installed, so events logged by the installation are
  // searched as well.
  AuthCapture cap;
  Router router = echo_router();
  VelderAuthPlugin plugin;
  plugin.api_key = auth::ApiKeyConfig::make(std::vector<std::string>{"right-key"});
  plugin.api_key->query_param = "api_key";
  // Adds the route-permission layer, which also handles the request, so its log entries are
  // covered too.
  plugin.rbac = auth::rbac::RbacConfig{};
  ASSERT_TRUE(plugin.install(router).has_value());
  call(router, "GET", "/x?api_key=wrong-secret-key");
  call(router, "GET", "/x?api_key=right-key");
  for (const auto& e : cap.sink->events()) {
    for (const auto& f : e.fields) {
      // "secret-key" is the tail of the wrong key, so this finds the rejected key, while the next
      // check looks for the accepted one.
      EXPECT_EQ(f.value.find("secret-key"), std::string::npos) << e.message;
      EXPECT_EQ(f.value.find("right-key"), std::string::npos) << e.message;
    }
  }
}

TEST(AuthPluginInstall, ApiKeyBeforeJwtBeforeRateLimitBeforeRoutePermissions) {
  Router router = echo_router();
  VelderAuthPlugin plugin;
  plugin.jwt = auth::JwtConfig::make(kSecret);
  plugin.api_key = auth::ApiKeyConfig::make(std::vector<std::string>{"key-1"});
  plugin.rate_limit = auth::AuthRateLimitConfig{};
  auth::rbac::RbacConfig rbac;
  rbac.roles = {{"reader", {"docs.read"}}};
  rbac.route_permissions = {{"GET /docs/{id}", "docs.read"}};
  plugin.rbac = rbac;
  ASSERT_TRUE(plugin.install(router).has_value());
  const std::string reader = token_for(*plugin.jwt, auth::JwtClaims::make("alice").with_role("reader"));
  // Carries both credentials, since each layer demands its own.
  Headers both = bearer(reader);
  both.add("x-api-key", "key-1");
  // The token is valid, yet the complaint is about the API key: that layer runs first and answers
  // before the others see the request.
  EXPECT_EQ(call(router, "GET", "/docs/1", bearer(reader)).body,
            R"({"code":"MISSING_API_KEY","error":"missing API key"})");
  // Each layer left its mark: the key prefix, the subject from the token, and a limit counted for
  // that subject, which requires the JWT layer to run before the limiter.
  Response ok = call(router, "GET", "/docs/1", both);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "alice key=key-1");
  EXPECT_EQ(ok.headers.get("x-ratelimit-limit"), "1050");
  // Counted once under alice: the request the API-key layer refused never reached the limiter.
  EXPECT_EQ(ok.headers.get("x-ratelimit-remaining"), "1049");
  // No route permission covers /other, so it is denied although the role is valid and the echo
  // route would match.
  Response forbidden = call(router, "GET", "/other", both);
  EXPECT_EQ(forbidden.status, 403);
  EXPECT_EQ(forbidden.body, R"({"error":"Forbidden","code":"FORBIDDEN"})");
  EXPECT_EQ(forbidden.body.size(), 40u);
  // %2e%2e decodes to "..", and such a path gets 400 with a reason instead of a permission
  // decision, because it cannot be matched reliably against route patterns.
  Response malformed = call(router, "GET", "/docs/%2e%2e/x", both);
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(malformed.body,
            R"({"code":"MALFORMED_REQUEST","error":"malformed_request","reason":"request path contains a '..' segment"})");
}

TEST(PerUserRateLimit, AnonymousRequestsShareOneBudget) {
  AuthCapture cap;
  Router router = echo_router();
  VelderAuthPlugin plugin;
  plugin.rate_limit = auth::AuthRateLimitConfig::make(10000, 1000, 1, 1, 0);
  ASSERT_TRUE(plugin.install(router).has_value());
  // Three different paths are requested, yet they draw on one budget: without claims the limiter
  // counts by the shared name "anonymous", not by path. The limit is 2, so /x and /y pass and /z
  // is refused.
  EXPECT_EQ(call(router, "GET", "/x").headers.get("x-ratelimit-limit"), "2");
  EXPECT_EQ(call(router, "GET", "/y").status, 200);
  Response refused = call(router, "GET", "/z");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, R"({"error":"rate limit exceeded","code":"RATE_LIMIT_EXCEEDED"})");
  std::vector<std::string> names;
  for (const auto& f : refused.headers) names.push_back(f.name);
  // Compares names and order, so adding, dropping or moving a header on the 429 answer fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"content-type", "retry-after", "x-ratelimit-limit",
                                             "x-ratelimit-remaining", "x-ratelimit-reset"}));
  EXPECT_EQ(refused.headers.get("retry-after"), "1");
  EXPECT_EQ(refused.headers.get("x-ratelimit-remaining"), "0");
  auto warned = cap.messages("per-user rate limit exceeded");
  // One warning for three requests: only the refused one logs.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(*warned[0].field("user"), "anonymous");
}

TEST(EnterpriseShorthand, DerivesAJwtOnlyPluginFromTheEnvironment) {
  // There are two levels of result: the outer one succeeded, the inner optional is empty. When
  // authentication is not required, no plugin is a valid outcome and not an error.
  EXPECT_FALSE(enterprise_auth_plugin("VELDER_TEST_UNSET_SECRET", {}, false)->has_value());
  // The secret is unset as well, yet the message is about the algorithms, so those are checked
  // before the environment is read.
  EXPECT_EQ(enterprise_auth_plugin("VELDER_TEST_UNSET_SECRET", {}, true).error().message(),
            "configuration error: enterprise.auth.required is true but enterprise.auth.algorithms is empty; specify "
            "exactly one HMAC algorithm (HS256, HS384, or HS512)");
  // The first entry decides: RS256 in front is refused even though HS256 follows. Further down
  // HS512 in front is accepted with RS256 behind it.
  auto rs = enterprise_auth_plugin("VELDER_TEST_UNSET_SECRET", {"RS256", "HS256"}, true);
  EXPECT_NE(rs.error().message().find("enterprise.auth.algorithms[0] = \"RS256\" is not supported"), std::string::npos);
  ::setenv("VELDER_TEST_EMPTY_SECRET", "", 1);
  // A variable that is set but empty is treated like an unset one.
  auto empty = enterprise_auth_plugin("VELDER_TEST_EMPTY_SECRET", {"HS256"}, true);
  EXPECT_NE(empty.error().message().find(
                "the JWT secret environment variable \"VELDER_TEST_EMPTY_SECRET\" is unset or empty; refusing to build "
                "the router with authentication silently disabled (export VELDER_TEST_EMPTY_SECRET, or set"),
            std::string::npos);
  // 48 bytes are too few for HS512, whose key is at least its 64-byte hash output.
  ::setenv("VELDER_TEST_SHORT_SECRET", std::string(48, 's').c_str(), 1);
  // Deriving the plugin succeeds although the secret is too short; its length is checked when the
  // plugin is installed.
  auto shorthand = enterprise_auth_plugin("VELDER_TEST_SHORT_SECRET", {"HS512", "RS256"}, true);
  ASSERT_TRUE(shorthand.has_value() && shorthand->has_value());
  EXPECT_EQ((*shorthand)->jwt->algorithm, crypto::jws::Alg::HS512);
  // The shorthand sets up JWT and nothing else; permissions, API keys and rate limits need an
  // explicit plugin.
  EXPECT_FALSE((*shorthand)->rbac || (*shorthand)->api_key || (*shorthand)->rate_limit);
  Router router = echo_router();
  EXPECT_EQ((*shorthand)->install(router).error().message(),
            "plugin error: VelderAuthPlugin JWT setup failed: JWT secret too weak: must be at least 64 bytes for HS512");
  ::setenv("VELDER_TEST_LONG_SECRET", std::string(64, 's').c_str(), 1);
  // 64 bytes meets the HS512 minimum exactly, so this time the install goes through.
  auto long_enough = enterprise_auth_plugin("VELDER_TEST_LONG_SECRET", {"HS512"}, true);
  ASSERT_TRUE(long_enough.has_value() && long_enough->has_value());
  Router guarded = echo_router();
  EXPECT_TRUE((*long_enough)->install(guarded).has_value());
}

}  // namespace
}  // namespace verided::velder

namespace verided::velder {
namespace {

// In check_auth_guards the first flag says that a handler has a guard, the second that a plugin
// was merely registered, and the pointer is the installed plugin. Without guards nothing is
// required, so the first call passes with no plugin.
TEST(AuthAssembly, GuardAndToggleChecksRefuseUnusableSettings) {
  VelderAuthPlugin with_jwt;
  with_jwt.jwt = auth::JwtConfig::make(kSecret);
  VelderAuthPlugin without_jwt;
  without_jwt.api_key = auth::ApiKeyConfig::make(std::vector<std::string>{"k"});
  EXPECT_TRUE(check_auth_guards(false, false, nullptr).has_value());
  EXPECT_TRUE(check_auth_guards(true, false, nullptr).error().message().find(
                  "auth guards require a VelderAuthPlugin to be INSTALLED") != std::string::npos);
  // Registered but not installed is reported separately, since the remedy differs from having no
  // plugin at all.
  EXPECT_TRUE(check_auth_guards(true, true, nullptr).error().message().find("was only REGISTERED") != std::string::npos);
  // An API-key plugin is installed, but it yields no claims, and a guard needs the claims of a
  // token to judge a role.
  EXPECT_TRUE(check_auth_guards(true, false, &without_jwt).error().message().find("has no JWT configuration") !=
              std::string::npos);
  EXPECT_TRUE(check_auth_guards(true, false, &with_jwt).has_value());

  AuthCapture cap;
  auto production = EnterpriseMiddlewareConfig::production();
  // Turning authentication on with neither a plugin nor enterprise settings is a configuration
  // error; either source on its own is enough.
  EXPECT_EQ(check_auth_toggle(true, nullptr, std::nullopt).error().kind(), VelderError::Kind::Config);
  EXPECT_TRUE(check_auth_toggle(true, nullptr, production).has_value());
  EXPECT_TRUE(check_auth_toggle(false, &with_jwt, std::nullopt).has_value());
  EXPECT_TRUE(check_auth_toggle(false, nullptr, production).has_value());
  // Turning the toggle off does not fail, but it removes nothing either. The warning appears
  // twice, once for each of the two calls with false; the calls with true do not log it.
  EXPECT_EQ(cap.messages("VelderConfig(enable_auth=False) does NOT remove an auth plugin that was explicitly "
                         "installed; authentication stays ON. Omit the plugin to run without auth.")
                .size(),
            2u);
}

TEST(AuthAssembly, TheExplicitPluginWinsOverTheEnterpriseShorthand) {
  AuthCapture cap;
  auto enterprise = EnterpriseMiddlewareConfig::production();
  // The variable is unset, so consulting the shorthand would fail. That makes the successful
  // install further down proof that the explicit plugin took its place.
  enterprise.auth.jwt_secret_env = "VELDER_TEST_UNSET_SECRET";
  MiddlewareConfig effective;
  effective.enterprise = enterprise;
  VelderAuthPlugin explicit_plugin;
  explicit_plugin.api_key = auth::ApiKeyConfig::make(std::vector<std::string>{"k"});
  EXPECT_TRUE(metrics_route_inside_auth(&explicit_plugin, effective));
  // Changes the copy inside effective; the enterprise settings passed to install_authentication
  // below are not affected.
  effective.enterprise->metrics.allow_unauthenticated = true;
  EXPECT_FALSE(metrics_route_inside_auth(&explicit_plugin, effective));
  // With no authentication configured there is nothing for the metrics route to sit inside.
  EXPECT_FALSE(metrics_route_inside_auth(nullptr, MiddlewareConfig{}));

  Router router = echo_router();
  ASSERT_TRUE(install_authentication(router, &explicit_plugin, enterprise).has_value());
  EXPECT_EQ(cap.messages("enterprise.auth.required is set but an explicit VelderAuthPlugin is installed; "
                         "enterprise.auth is ignored (the explicit plugin takes precedence)")
                .size(),
            1u);
  // The key alone is enough, so no JWT layer was added from the enterprise settings on top of the
  // plugin.
  EXPECT_EQ(call(router, "GET", "/x", {{"x-api-key", "k"}}).status, 200);
  Router derived = echo_router();
  // Without an explicit plugin the shorthand applies, and its unset secret is an error instead of
  // an open router.
  EXPECT_EQ(install_authentication(derived, nullptr, enterprise).error().kind(), VelderError::Kind::Config);
  ::setenv("VELDER_TEST_GOOD_SECRET", kSecret.c_str(), 1);
  enterprise.auth.jwt_secret_env = "VELDER_TEST_GOOD_SECRET";
  // The same router is used again after the failed attempt, which works because that attempt
  // returned its error before adding a layer.
  ASSERT_TRUE(install_authentication(derived, nullptr, enterprise).has_value());
  EXPECT_EQ(call(derived, "GET", "/x").status, 401);
  Router open = echo_router();
  // The development settings do not require authentication, so the call succeeds without adding a
  // layer and the request passes with no credentials.
  ASSERT_TRUE(install_authentication(open, nullptr, EnterpriseMiddlewareConfig::development()).has_value());
  EXPECT_EQ(call(open, "GET", "/x").status, 200);
}

}  // namespace
}  // namespace verided::velder
