// The asynchronous OpenID Connect paths against a local identity-provider fake on
// 127.0.0.1: the token endpoint (form POST in, JSON out: success, OAuth2 errors, an HTML 5xx
// page, a redirect, oversized, non-UTF-8 and slow answers) and the key-set endpoint over TLS
// with a certificate made per run, reached through the production clients whose name lookup
// answers a public test address that the connect override dials on loopback.
#include "core/time_io.hpp"
#include "enterprise/sso/provider.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "async/runtime.hpp"
#include "enterprise/sso/jwks.hpp"
#include "enterprise/sso/oidc_exchange.hpp"
#include "netguard/http_guard.hpp"
#include "support/idp_keys.hpp"
#include "support/test_server.hpp"
#include "support/token_client_seam.hpp"

namespace verided::enterprise::sso {
namespace {

using crypto::jws::Alg;
using testing::ServerReply;
using testing::ServerRequest;
using testing::idp::Identity;

// Serves both as the client secret in the provider's configuration and as the HMAC key of the
// HS256 ID tokens, so tokens signed with it verify. Its final "!" also shows up percent-encoded as
// %21 in the form bodies.
constexpr std::string_view kSecret = "shared-secret-of-32-bytes-length!";

// Wall-clock seconds since 1970, the unit of "exp" and "iat". This is apart from the fixture's
// clock_, so moving that clock ahead does not make ID tokens expire.
std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// `exp` 0 is ten minutes from now.
std::string id_token(Alg alg, const Identity* key, const std::string& kid = "", const std::string& sub = "user-1",
                     const std::string& nonce = "", std::int64_t exp = 0, const std::string& iss = "https://idp.example") {
  // The JSON is put together by plain concatenation without escaping, so arguments must not
  // contain quotes or backslashes. With HS256 the key argument is null and kSecret signs; with
  // RS256 the identity's private key does.
  std::string header = "{\"alg\":\"" + std::string(crypto::jws::alg_name(alg)) + "\"";
  if (!kid.empty()) header += ",\"kid\":\"" + kid + "\"";
  header += "}";
  // "aud" equals the client_id in the fixture's configuration, and "iss" does by default equal its
  // issuer. A test that wants a refusal changes just the one claim it is about.
  std::string payload = "{\"iss\":\"" + iss + "\",\"sub\":\"" + sub +
                        "\",\"aud\":\"client-1\",\"email\":\"" + sub + "@example.com\",\"exp\":" +
                        std::to_string(exp != 0 ? exp : now_s() + 600) + ",\"iat\":" + std::to_string(now_s());
  if (!nonce.empty()) payload += ",\"nonce\":\"" + nonce + "\"";
  payload += "}";
  return testing::idp::sign_jws(alg, header, payload, key, kSecret);
}

std::string token_json(const std::string& id_token, const std::string& more = "") {
  // more is inserted directly before the closing brace, so it has to start with its own comma, as
  // in ,"expires_in":3600.
  return "{\"access_token\":\"at-new\",\"token_type\":\"Bearer\",\"id_token\":\"" + id_token + "\"" + more + "}";
}

// The fake: one TLS server answering /token and /jwks from replies the test sets.
class IdpFake {
 public:
  // The server gets a pointer to tls_ and a handler that captures this. tls_ is therefore declared
  // before server_, and a fake must stay at the address where it was built.
  IdpFake()
      : tls_(testing::make_self_signed("idp.example")),
        server_([this](const ServerRequest& r) { return answer(r); }, &tls_) {}

  void token_reply(ServerReply r) {
    // Replies are set by the test's thread and read in answer(), which the server calls, so both
    // sides take the lock.
    std::lock_guard l(mu_);
    token_ = std::move(r);
  }
  void jwks_reply(ServerReply r) {
    std::lock_guard l(mu_);
    jwks_ = std::move(r);
  }
  // Returns a copy made under the lock, so a test can go through the requests while the server may
  // still add to them.
  std::vector<ServerRequest> token_requests() const {
    std::lock_guard l(mu_);
    return token_requests_;
  }
  int jwks_requests() const { return jwks_count_.load(); }
  int other_requests() const { return other_count_.load(); }
  std::uint16_t port() const { return server_.port(); }
  const std::string& root_pem() const { return tls_.cert_pem; }

 private:
  // Routes by exact target. The configured reply is copied and stays in place, so repeated
  // requests get the same answer until a test sets another one.
  ServerReply answer(const ServerRequest& r) {
    std::lock_guard l(mu_);
    if (r.target == "/token") {
      token_requests_.push_back(r);
      return token_;
    }
    if (r.target == "/jwks") {
      ++jwks_count_;
      return jwks_;
    }
    // Counts requests for other paths. Tests check that it stays 0 to show that a redirect was not
    // followed.
    ++other_count_;
    return ServerReply{404, {}, "unknown", {}, {}, {}, false};
  }

  testing::TlsIdentity tls_;
  // mutable, so that the const accessor token_requests can lock it.
  mutable std::mutex mu_;
  ServerReply token_;
  ServerReply jwks_;
  std::vector<ServerRequest> token_requests_;
  std::atomic<int> jwks_count_{0};
  std::atomic<int> other_count_{0};
  // Declared last, so it is constructed after the state its handler uses and destroyed before it.
  testing::TestServer server_;
};

// The content type says JSON whatever the body is. Several tests pass bodies that are no valid
// JSON on purpose, to see how the client deals with them.
ServerReply json_reply(int status, std::string body) {
  ServerReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

// Every test gets its own runtime, provider, fake and clock; only the RSA identity is shared. A
// login goes through callback(), which runs the production coroutine to its end, and the fake's
// counters then tell which endpoints were asked.
class OidcExchangeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rsa_ = new Identity(testing::idp::make_identity("RSA")); }
  static void TearDownTestSuite() { delete rsa_; }

  void SetUp() override {
    auto rt = async::Runtime::create({.worker_threads = 2});
    ASSERT_TRUE(rt.has_value());
    runtime_ = *rt;
    SSOConfig c;
    c.provider_name = "okta";
    c.client_id = "client-1";
    c.redirect_uri = "https://app.example/cb";
    // The user ID is taken from the "sub" claim and the address from "email". That is why a
    // successful login with the default token shows as "ok:user-1".
    c.attribute_mapping = SSOAttributeMapping("sub", "email");
    c.client_secret = std::string(kSecret);
    c.issuer = "https://idp.example";
    c.protocol = SSOProtocol::Oidc;
    provider_ = *SSOProvider::create(c);
    // Discovery is installed by hand, so no test downloads it. Its issuer equals the configured
    // one, and its endpoints name a public host that the transport redirects to the fake.
    OidcDiscovery d;
    d.issuer = "https://idp.example";
    d.authorization_endpoint = "https://idp.example/authorize";
    d.token_endpoint = "https://idp.example/token";
    d.jwks_uri = "https://idp.example/jwks";
    ASSERT_TRUE(provider_->set_oidc_discovery(d));
    provider_->set_oidc_transport(transport());
    // A set with one key is the default answer, so a test that is not about keys need not set one
    // up.
    fake_.jwks_reply(json_reply(200, jwks_json(1)));
  }
  // Members are destroyed in reverse order, the clock and the fake before the provider and the
  // runtime. Shutting the runtime down here ends its work before the objects that work refers to
  // go away.
  void TearDown() override { runtime_->shutdown(); }

  OidcTransport transport(std::chrono::milliseconds timeout = kExchangeTimeout) {
    OidcTransport t;
    const std::uint16_t port = fake_.port();
    const std::string root = fake_.root_pem();
    // Captures the port and certificate by value. seam_client gets a pointer to the closure's own
    // copy of the certificate, which stays valid for as long as the transport holds the closure.
    t.build_client = [port, root](http::HttpClientConfig config) -> Result<http::HttpClient, http::HttpError> {
      return testing::seam_client(std::move(config), port, &root);
    };
    t.exchange_timeout = timeout;
    // Monotonic time is the clock's epoch plus clock_, which moves only when a test changes it.
    // The age of a cached key set is thus exact, and no test has to sleep for 300 seconds. The
    // closure uses this, so the transport must not be called after the fixture is gone.
    t.monotonic_now = [this] { return std::chrono::steady_clock::time_point() + clock_.load(); };
    return t;
  }
  static std::string jwks_json(int copies) {
    // Publishes the same RSA key under the IDs k0, k1 and so on, so jwks_json(65) makes a set that
    // is over the limit without generating 65 keys.
    std::string keys;
    for (int i = 0; i < copies; ++i)
      keys += std::string(i == 0 ? "" : ",") + "{\"kid\":\"k" + std::to_string(i) + "\"," +
              testing::idp::jwk_members(*rsa_) + "}";
    return "{\"keys\":[" + keys + "]}";
  }
  Result<SSOSession, SSOError> callback(const std::string& data, std::optional<std::string> nonce = std::nullopt,
                                        std::optional<std::string> verifier = std::nullopt,
                                        const std::string& state = "st") {
    // Blocks the test's thread until the coroutine finishes. state is the value the login started
    // with, and data carries the one that came back; the two have to agree.
    return runtime_->block_on(
        SSOProvider::handle_callback_async(provider_, data, state, std::move(nonce), std::move(verifier)));
  }
  // Folds both results into one string, so a table can hold an expected login and an expected
  // error in the same column.
  std::string outcome(const Result<SSOSession, SSOError>& r) { return r ? "ok:" + r->user.user_id : r.error().message(); }

  static inline Identity* rsa_ = nullptr;
  std::shared_ptr<async::Runtime> runtime_;
  std::shared_ptr<SSOProvider> provider_;
  IdpFake fake_;
  std::atomic<std::chrono::steady_clock::duration> clock_{std::chrono::hours(1)};
};

TEST_F(OidcExchangeTest, CodeIsExchangedWithTheFormInItsOrder) {
  fake_.token_reply(json_reply(200, token_json(id_token(Alg::HS256, nullptr, "", "user-1", "n1"),
                                               ",\"expires_in\":3600,\"refresh_token\":\"rt-1\"")));
  // The callback carries a code and an id_token together. The code is exchanged and the token from
  // the endpoint is used; "ignored" is no valid token, so using it would make the login fail.
  auto session = callback(R"({"state":"st","code":"c 1","id_token":"ignored"})", "n1", "verifier-1");
  ASSERT_TRUE(session.has_value()) << session.error().message();
  EXPECT_EQ(session->token, "at-new");
  EXPECT_EQ(session->refresh_token, "rt-1");
  // The nonce of the verified ID token is kept as the identity provider's session ID.
  EXPECT_EQ(session->idp_session_id, "n1");
  const auto requests = fake_.token_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The client secret travels in the form body, so no Basic credentials may be sent as well.
  EXPECT_EQ(requests[0].header("Authorization"), "");
  // The whole body is compared, which fixes the field order and the form encoding: the space in "c
  // 1" becomes "+", and ":", "/" and "!" become %3A, %2F and %21.
  EXPECT_EQ(requests[0].body,
            "grant_type=authorization_code&code=c+1&redirect_uri=https%3A%2F%2Fapp.example%2Fcb&client_id=client-1&"
            "client_secret=shared-secret-of-32-bytes-length%21&code_verifier=verifier-1");
  ASSERT_TRUE(callback(R"({"state":"st","code":"c2"})", "n1").has_value());
  // Without a verifier the field is left out altogether and not sent with an empty value.
  EXPECT_EQ(fake_.token_requests().back().body.find("code_verifier"), std::string::npos);
}

TEST_F(OidcExchangeTest, RefusalsBeforeAnyRequest) {
  EXPECT_EQ(outcome(callback(R"({"state":"other","code":"c"})")),
            "SSO authentication failed: OIDC state mismatch: returned state does not match expected (possible CSRF); "
            "rejecting callback");
  // A pre-fetched token response needs no discovery document when the token verifies.
  SSOConfig c = provider_->config();
  // Same configuration as the fixture's provider, but with neither discovery nor transport
  // installed, so this provider has no endpoint it could ask.
  auto bare = *SSOProvider::create(c);
  // substr(1) drops the opening brace of the token JSON so that the state can be put in front,
  // giving {"state":"st","access_token":... as one object.
  auto prefetched = runtime_->block_on(SSOProvider::handle_callback_async(
      bare, "{\"state\":\"st\"," + token_json(id_token(Alg::HS256, nullptr)).substr(1), "st", std::nullopt,
      std::nullopt));
  EXPECT_EQ(outcome(prefetched), "ok:user-1");
  auto code = runtime_->block_on(
      SSOProvider::handle_callback_async(bare, R"({"state":"st","code":"c"})", "st", std::nullopt, std::nullopt));
  EXPECT_EQ(outcome(code),
            "SSO configuration error: OIDC discovery document not loaded; call set_discovery() or fetch_discovery()");
  // Covers all three calls: the wrong state, the token response that was already there and the
  // code without discovery. None may have sent the code anywhere.
  EXPECT_TRUE(fake_.token_requests().empty());
}

TEST_F(OidcExchangeTest, TokenEndpointAnswers) {
  const std::string endpoint = "'https://idp.example/token'";
  std::string at_cap = token_json(id_token(Alg::HS256, nullptr));
  // Trailing spaces are allowed after a JSON value, so the body grows to exactly the cap and still
  // parses. One space more, in the case after it, has to be refused.
  at_cap.append(kResponseBodyCap - at_cap.size(), ' ');
  ServerReply redirect;
  redirect.status = 302;
  // The target is on the fake itself. Following the redirect would thus be counted by
  // other_requests, which is checked at the end.
  redirect.headers = {{"Location", "https://idp.example/elsewhere"}};
  ServerReply html;
  html.status = 500;
  html.headers = {{"Content-Type", "text/html"}};
  html.body = "<html><body>Internal error</body></html>";
  struct Case {
    const char* name;
    ServerReply reply;
    std::string outcome;  // a prefix of the message
  };
  // A body in OAuth2 error form is reported with its code and description; other answers outside
  // 2xx are reported by their status line. 599 has no registered phrase, which gives the "unknown
  // status code" text. The "unreadable" case is valid JSON that lacks the rest of a token
  // response.
  const std::vector<Case> cases = {
      {"OAuth2 error", json_reply(400, R"({"error":"invalid_grant","error_description":"expired"})"),
       "SSO authentication failed: token endpoint returned OAuth2 error 'invalid_grant': expired"},
      {"OAuth2 error without description", json_reply(401, R"({"error":"invalid_client"})"),
       "SSO authentication failed: token endpoint returned OAuth2 error 'invalid_client': no description"},
      {"HTML 5xx", html, "SSO provider unavailable: token endpoint " + endpoint + " returned HTTP 500 Internal Server Error"},
      {"redirect not followed", redirect, "SSO provider unavailable: token endpoint " + endpoint + " returned HTTP 302 Found"},
      {"unregistered status", json_reply(599, "{}"),
       "SSO provider unavailable: token endpoint " + endpoint + " returned HTTP 599 <unknown status code>"},
      {"body at the cap", json_reply(200, at_cap), "ok:user-1"},
      {"body over the cap", json_reply(200, at_cap + " "),
       "SSO token error: token response body exceeds the 1048576-byte cap"},
      {"not UTF-8", json_reply(200, "{\"access_token\":\"\xff\xfe\"}"), "SSO token error: token response body is not valid UTF-8: "},
      {"unreadable 2xx", json_reply(200, R"({"access_token":"a"})"), "SSO token error: failed to parse token response: "},
  };
  for (const Case& c : cases) {
    fake_.token_reply(c.reply);
    const std::string got = outcome(callback(R"({"state":"st","code":"c"})"));
    // Compares only the beginning, because the last two messages end in details from the decoder
    // or the parser.
    EXPECT_TRUE(got.starts_with(c.outcome)) << c.name << ": " << got;
  }
  EXPECT_EQ(fake_.other_requests(), 0);  // the redirect target was never asked
}

// A session lasts as the answer says, as far as the last second of 9999: "expires_in" from
// now when it is given and reachable, else the ID token's "exp".
TEST_F(OidcExchangeTest, SessionExpiryFromFarAnswers) {
  // A signed 64-bit count of nanoseconds since 1970 ends during second 9223372036, so the first
  // value is just past what such a count can hold. The last is the final second of year 9999. A
  // conversion that went through nanoseconds would overflow on all three.
  const struct {
    std::int64_t exp;
    std::string expires_at;
  } cases[] = {{9223372037, "2262-04-11T23:47:17+00:00"},
               {32472144000, "2999-01-01T00:00:00+00:00"},
               {253402300799, "9999-12-31T23:59:59+00:00"}};
  for (const auto& c : cases) {
    fake_.token_reply(json_reply(200, token_json(id_token(Alg::HS256, nullptr, "", "user-1", "", c.exp))));
    auto session = callback(R"({"state":"st","code":"c"})");
    ASSERT_TRUE(session.has_value()) << session.error().message();
    EXPECT_EQ(core::rfc3339_utc(core::UtcTime::from(session->expires_at)), c.expires_at);
  }
  // Ten thousand million seconds are about 317 years, well before year 9999. The ID token ends in
  // ten minutes, so a lifetime this long can only come from "expires_in"; the bound below leaves
  // 1000 seconds for the time the test takes.
  fake_.token_reply(json_reply(200, token_json(id_token(Alg::HS256, nullptr), ",\"expires_in\":10000000000")));
  auto far = callback(R"({"state":"st","code":"c"})");
  ASSERT_TRUE(far.has_value()) << far.error().message();
  EXPECT_GE(far->expires_at - utc_now(), std::chrono::seconds(9'999'999'000));
  // Beyond year 9999 from now: the ID token's expiry instead.
  fake_.token_reply(json_reply(200, token_json(id_token(Alg::HS256, nullptr), ",\"expires_in\":1000000000000")));
  auto beyond = callback(R"({"state":"st","code":"c"})");
  ASSERT_TRUE(beyond.has_value()) << beyond.error().message();
  // A million million seconds are over 31,000 years and can't be used. The ID token was made to
  // last 600 seconds from a moment before this line, so at most 600 remain.
  EXPECT_LE(beyond->expires_at - utc_now(), std::chrono::seconds(600));
}

TEST_F(OidcExchangeTest, SlowAnswerEndsAtTheTimeOut) {
  // Replaces the transport from SetUp by one that gives up after 300 ms, while the fake waits 2000
  // ms before it answers.
  provider_->set_oidc_transport(transport(std::chrono::milliseconds(300)));
  ServerReply slow = json_reply(200, token_json(id_token(Alg::HS256, nullptr)));
  slow.delay = std::chrono::milliseconds(2000);
  fake_.token_reply(slow);
  // The failure is the event: the reply, had it been waited for, would have signed the user in.
  const std::string got = outcome(callback(R"({"state":"st","code":"c"})"));
  EXPECT_TRUE(got.starts_with("SSO provider unavailable: token request to 'https://idp.example/token' failed: ")) << got;
}

TEST_F(OidcExchangeTest, KeySetIsDownloadedOnceAndCachedFor300Seconds) {
  // The token is signed with RS256 and names key k0, so verifying it needs the key set. HS256
  // tokens, as used in the tests above, would need no download.
  auto login = [&] {
    fake_.token_reply(json_reply(200, token_json(id_token(Alg::RS256, rsa_, "k0"))));
    return outcome(callback(R"({"state":"st","code":"c"})"));
  };
  EXPECT_EQ(login(), "ok:user-1");
  EXPECT_EQ(fake_.jwks_requests(), 1);
  // At 299 seconds the cached set is still used and the count stays at 1. Two seconds more make
  // 301, and the next login downloads again.
  clock_ = clock_.load() + std::chrono::seconds(299);
  EXPECT_EQ(login(), "ok:user-1");
  EXPECT_EQ(fake_.jwks_requests(), 1);
  clock_ = clock_.load() + std::chrono::seconds(2);
  EXPECT_EQ(login(), "ok:user-1");
  EXPECT_EQ(fake_.jwks_requests(), 2);
  // A failed download after the set went stale keeps the stale set; the next login tries again.
  clock_ = clock_.load() + std::chrono::seconds(301);
  // This is the third download. The fourth gets a set of 65 keys, one over the cap. Both fail the
  // login although an older set is still held, so a stale set is not used as a fallback.
  fake_.jwks_reply(json_reply(404, "missing"));
  EXPECT_EQ(login(), "SSO provider unavailable: JWKS fetch from 'https://idp.example/jwks' returned HTTP 404 Not Found");
  fake_.jwks_reply(json_reply(200, jwks_json(65)));
  EXPECT_EQ(login(), "SSO token error: JWKS carries 65 keys, exceeding the 64-key cap");
  EXPECT_EQ(fake_.jwks_requests(), 4);
  auto cached = provider_->oidc_handler()->jwks_cache().load();
  ASSERT_TRUE(cached.has_value());
  // One key means the set from the second download is still there; the refused set of 65 did not
  // replace it.
  EXPECT_EQ(cached->keys->keys().size(), 1u);
  // An installed key set takes precedence over the cache and the download.
  provider_->set_oidc_jwks(*auth::JwkSet::parse(jwks_json(1)));
  EXPECT_EQ(login(), "ok:user-1");
  // The count has not moved since the failed downloads, so the installed set was used without
  // asking the endpoint, even though the cached one is stale.
  EXPECT_EQ(fake_.jwks_requests(), 4);
}

// A token signed by the identity provider's own key (from the downloaded key set) but naming
// another issuer signs no one in.
TEST_F(OidcExchangeTest, ATokenOfAnotherIssuerSignedByTheDownloadedKeyIsRefused) {
  fake_.token_reply(json_reply(200, token_json(id_token(Alg::RS256, rsa_, "k0", "user-1", "", 0, "https://evil.example"))));
  EXPECT_EQ(outcome(callback(R"({"state":"st","code":"c"})")),
            "SSO token error: ID token signature/claim verification failed: the issuer does not match");
  // The key set was fetched, so the key that signed the token was at hand. The issuer alone is the
  // reason for the refusal, as the same login with the right issuer shows next.
  EXPECT_EQ(fake_.jwks_requests(), 1);
  fake_.token_reply(json_reply(200, token_json(id_token(Alg::RS256, rsa_, "k0"))));
  EXPECT_EQ(outcome(callback(R"({"state":"st","code":"c"})")), "ok:user-1");
}

TEST_F(OidcExchangeTest, KeySetDownloadRefusals) {
  auto login = [&] {
    fake_.token_reply(json_reply(200, token_json(id_token(Alg::RS256, rsa_, "k0"))));
    return outcome(callback(R"({"state":"st","code":"c"})"));
  };
  ServerReply moved;
  moved.status = 301;
  moved.headers = {{"Location", "https://keys.example/jwks"}};
  fake_.jwks_reply(moved);
  // On failure the streamed login() runs the whole exchange again, so the text printed belongs to
  // a second attempt. When the check passes, that call is not made.
  EXPECT_TRUE(login().starts_with(
      "SSO provider unavailable: JWKS fetch from 'https://idp.example/jwks' refused: the endpoint answered with a "
      "redirect, and a JWKS fetch follows no redirects"))
      << login();
  EXPECT_EQ(fake_.other_requests(), 0);
  std::string big = jwks_json(1);
  // Pads to one byte over the cap. The key set in front is valid, so only the size can be the
  // reason.
  big.append(kResponseBodyCap + 1 - big.size(), ' ');
  fake_.jwks_reply(json_reply(200, big));
  EXPECT_EQ(login(), "SSO token error: JWKS response body exceeds the 1048576-byte cap");
  // C3 opens a two-byte sequence, but 28 is no continuation byte, so the body is refused as text
  // before it is read as JSON.
  fake_.jwks_reply(json_reply(200, "{\"keys\":[\"\xc3\x28\"]}"));
  EXPECT_TRUE(login().starts_with("SSO token error: JWKS response body is not valid UTF-8: "));

  // A name that resolves only to private addresses is refused by the guard's resolver.
  OidcTransport private_only = transport();
  const std::uint16_t port = fake_.port();
  const std::string root = fake_.root_pem();
  private_only.build_client = [port, root](http::HttpClientConfig config) -> Result<http::HttpClient, http::HttpError> {
    // The same hook builds the clients for both endpoints. Only the key-set client is configured
    // with a GuardedResolver, so the cast tells them apart and the token request still reaches the
    // fake.
    auto guard = std::dynamic_pointer_cast<netguard::GuardedResolver>(config.resolver);
    if (!guard) return testing::seam_client(std::move(config), port, &root);  // the token endpoint
    // Replaces only the lookup beneath the guard, which now answers a private address for every
    // name. The guard's own filtering is kept, and that is what this step exercises.
    config.resolver = guard->with_lookup(testing::TableResolver::answering_every_name(testing::v4("10.0.0.5")));
    return http::HttpClient::build(std::move(config));
  };
  provider_->set_oidc_transport(private_only);
  // The fake would serve a good key set, so the login could succeed if the address were let
  // through.
  fake_.jwks_reply(json_reply(200, jwks_json(1)));
  // An hour is far beyond the 300 seconds a cached set lasts, so the login has to go through the
  // download.
  clock_ = clock_.load() + std::chrono::hours(1);
  EXPECT_TRUE(login().starts_with("SSO provider unavailable: JWKS fetch from 'https://idp.example/jwks' refused by the "
                                  "SSRF guard: its host resolved only to non-public addresses"))
      << login();
}

TEST(JwksUriTest, GuardRefusals) {
  const std::string guard = "refused by the SSRF guard";
  struct Case {
    std::string uri;
    std::string detail;
  };
  // The message repeats the URI as it was given but the marker in lower case. The METADATA.GOOGLE
  // case therefore shows that the search ignores case while the text reported to the administrator
  // is unchanged.
  auto marker = [&](const std::string& uri, const std::string& m) {
    return "refusing JWKS auto-fetch: jwks_uri '" + uri + "' contains '" + m +
           "', a cloud-metadata endpoint marker, and is " + guard +
           " (the marker is refused anywhere in the URI, not only in the host)";
  };
  const std::string ip = "is a non-public IP address (internal, loopback, link-local, cloud-metadata, multicast or "
                         "otherwise reserved), and is " + guard;
  const std::vector<Case> cases = {
      {"https://metadata.google.internal/keys", marker("https://metadata.google.internal/keys", "metadata.google.")},
      {"https://METADATA.GOOGLE.internal/", marker("https://METADATA.GOOGLE.internal/", "metadata.google.")},
      {"https://idp.example/keys?h=100.100.100.200", marker("https://idp.example/keys?h=100.100.100.200", "100.100.100.200")},
      {"https://[::ffff:a9fe:a9fe]/", marker("https://[::ffff:a9fe:a9fe]/", "[::ffff:a9fe")},
      {"http://idp.example/jwks", "refusing JWKS auto-fetch: jwks_uri scheme 'http' is not allowed (HTTPS required)"},
      {"https://10.0.0.5/jwks", "refusing JWKS auto-fetch: jwks_uri host '10.0.0.5' " + ip},
      {"https://169.254.169.254/jwks", "refusing JWKS auto-fetch: jwks_uri host '169.254.169.254' " + ip},
      {"https://[::1]/jwks", "refusing JWKS auto-fetch: jwks_uri host '[::1]' " + ip},
      {"https://localhost./jwks",
       "refusing JWKS auto-fetch: jwks_uri host 'localhost.' is a loopback name (`localhost` / `*.localhost`, with or "
       "without a trailing dot), and is " + guard},
      {"https://idp.example/jwks", ""},
  };
  for (const Case& c : cases) {
    auto r = check_jwks_uri(c.uri);
    // An accepted URI is mapped to an empty string, so one column covers both results.
    EXPECT_EQ(r ? std::string() : r.error().detail(), c.detail) << c.uri;
    if (!r) {
      EXPECT_EQ(r.error().kind(), SSOError::Kind::Configuration);
    }
  }
  EXPECT_TRUE(check_jwks_uri("not a url").error().detail().starts_with("refusing JWKS auto-fetch: invalid jwks_uri: "));
}

TEST(JwksFetchTextTest, RedirectVerdictsAndFailureTexts) {
  // chain lists the addresses already visited and to is the next one. The policy's result is
  // dereferenced without a check, as a refusal text is expected for every attempt made here.
  auto redirect = [](const std::string& to, std::vector<std::string> chain) {
    std::vector<url::Url> previous;
    for (const auto& u : chain) previous.push_back(*url::Url::parse(u));
    const url::Url target = *url::Url::parse(to);
    return *jwks_redirect_policy(http::RedirectAttempt{target, previous, 301});
  };
  // The target is public and uses https, and is refused all the same. The cases below show that a
  // more specific reason, such as a downgrade or a private address, is reported in place of this
  // general one.
  EXPECT_EQ(redirect("https://keys.example/j", {"https://idp.example/jwks"}),
            "redirect refused: a JWKS fetch follows no redirects (the JWK Set is a trust root)");
  EXPECT_EQ(redirect("http://keys.example/j", {"https://idp.example/jwks"}),
            "redirect refused: target downgrades the connection from https to http");
  EXPECT_EQ(redirect("https://10.1.2.3/j", {"https://idp.example/jwks"}),
            "redirect refused: target is a private network address");
  EXPECT_EQ(redirect("ftp://keys.example/j", {"https://idp.example/jwks"}),
            "redirect refused: target scheme is not http or https");
  // Ten addresses have already been visited, and this target has no other flaw, so the length of
  // the chain decides which text is given.
  EXPECT_EQ(redirect("https://keys.example/j", std::vector<std::string>(10, "https://idp.example/jwks")),
            "redirect refused: too many redirects");

  const std::string uri = "https://idp.example/jwks";
  EXPECT_EQ(describe_jwks_fetch_error(uri, http::HttpError(http::HttpError::Kind::Connect, "connection refused")),
            "JWKS fetch from 'https://idp.example/jwks' failed: connection refused");
  // A cause is appended in brackets when it says something new. In the next case "reset" already
  // occurs in the message, so it isn't repeated.
  EXPECT_EQ(describe_jwks_fetch_error(
                uri, http::HttpError(http::HttpError::Kind::Tls, "TLS handshake failed", {"certificate expired"})),
            "JWKS fetch from 'https://idp.example/jwks' failed: TLS handshake failed (cause: certificate expired)");
  EXPECT_EQ(describe_jwks_fetch_error(
                uri, http::HttpError(http::HttpError::Kind::Io, "read failed: reset", {"reset"})),
            "JWKS fetch from 'https://idp.example/jwks' failed: read failed: reset");
}

TEST_F(OidcExchangeTest, RefreshGrant) {
  SSOSession old;
  old.user.user_id = "user-1";
  old.user.email = "user-1@example.com";
  old.token = "at-old";
  old.idp_session_id = "n-old";
  old.id_token = "old-id-token";
  // Without a refresh token the call fails before it sends anything, which the empty request list
  // confirms.
  EXPECT_EQ(outcome(runtime_->block_on(SSOProvider::refresh_session_async(provider_, old))),
            "SSO session error: cannot refresh OIDC session without a refresh token");
  EXPECT_TRUE(fake_.token_requests().empty());
  old.refresh_token = "rt-old";
  // This answer brings no ID token and no new refresh token, as the protocol allows. The renewed
  // session then keeps the old ones, together with the user and the session ID; only the access
  // token and the expiry change.
  fake_.token_reply(json_reply(200, R"({"access_token":"at-2","token_type":"Bearer","expires_in":60})"));
  auto renewed = runtime_->block_on(SSOProvider::refresh_session_async(provider_, old));
  ASSERT_TRUE(renewed.has_value()) << renewed.error().message();
  EXPECT_EQ(fake_.token_requests().back().body,
            "grant_type=refresh_token&refresh_token=rt-old&client_id=client-1&client_secret=shared-secret-of-32-bytes-"
            "length%21");
  EXPECT_EQ(renewed->token, "at-2");
  EXPECT_EQ(renewed->refresh_token, "rt-old");
  EXPECT_EQ(renewed->idp_session_id, "n-old");
  EXPECT_EQ(renewed->id_token, "old-id-token");
  EXPECT_EQ(renewed->user, old.user);
  EXPECT_LE(renewed->expires_at - utc_now(), std::chrono::seconds(60));
  // The session passed in is left as it was, so the same old can be used for the second refresh
  // below.
  EXPECT_EQ(old.token, "at-old");

  // With a new ID token in the answer, the user and the session ID are taken from its claims, and
  // the new refresh token replaces the old one. The other user name makes it visible that the
  // mapping ran again.
  fake_.token_reply(json_reply(200, token_json(id_token(Alg::HS256, nullptr, "", "user-2", "n-new"),
                                               ",\"refresh_token\":\"rt-new\"")));
  auto remapped = runtime_->block_on(SSOProvider::refresh_session_async(provider_, old));
  ASSERT_TRUE(remapped.has_value()) << remapped.error().message();
  EXPECT_EQ(remapped->user.user_id, "user-2");
  EXPECT_EQ(remapped->idp_session_id, "n-new");
  EXPECT_EQ(remapped->refresh_token, "rt-new");
}

}  // namespace
}  // namespace verided::enterprise::sso
