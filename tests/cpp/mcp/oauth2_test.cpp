// The OAuth2 client against a loopback token endpoint admitted by the insecure-localhost mode:
// endpoint checks, the authorization URL with PKCE and state, the token, refresh and
// revocation forms and their answers, and the token store's refresh of an expiring token.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "identity/oauth2_client.hpp"
#include "mcp/oauth2.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"
#include "support/test_server.hpp"

namespace verided::mcp {
namespace {

using async::testing::run_task;
using OAuthKind = OAuth2Error::Kind;
using testing::ServerReply;
using testing::ServerRequest;

// Whole seconds of the system clock, the same unit and epoch as expires_at, so tests can add
// lifetimes to it directly.
std::uint64_t now_secs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// 43 characters is what 32 bytes give in base64url without padding: 256 bits at 6 bits a
// character, rounded up. The cast to unsigned char matters because isalnum is undefined for
// negative values.
bool is_urlsafe_43(const std::string& text) {
  if (text.size() != 43) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

// A token endpoint that answers from a script and keeps the form bodies it received.
class TokenEndpoint {
 public:
  // The body and its content type are stored before the script answers, so a test that has its
  // reply can already see the request. The script runs after the lock is released, so one that
  // sleeps does not hold up bodies() or other requests.
  explicit TokenEndpoint(std::function<ServerReply(const ServerRequest&)> script)
      : script_(std::move(script)), server_([this](const ServerRequest& r) {
          {
            std::lock_guard lock(mu_);
            bodies_.push_back(r.body);
            // Pushed under the same lock as the body, so equal indexes in the two lists belong to
            // the same request.
            types_.push_back(r.header("Content-Type"));
          }
          return script_(r);
        }) {}
  // The port is read from the running server, so tests need no fixed port and cannot clash over
  // one.
  std::string url(std::string_view path = "/token") const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
  }
  // Returns a copy made under the lock, because the server may append while the test is reading.
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  std::vector<std::string> types() const {
    std::lock_guard lock(mu_);
    return types_;
  }

 private:
  // Mutable so that the const accessors can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> bodies_;
  std::vector<std::string> types_;
  std::function<ServerReply(const ServerRequest&)> script_;
  // Declared last on purpose: the handler uses the mutex, both lists and the script, so they must
  // exist before the server starts and outlive it when the endpoint is destroyed.
  testing::TestServer server_;
};

// Builds a client whose token endpoint is the scripted server. Without the secret the forms carry
// no client_secret, and an empty scope list leaves out the scope parameter.
std::shared_ptr<OAuth2Client> client_for(const TokenEndpoint& endpoint, bool with_secret = true,
                                         std::vector<std::string> scopes = {"read", "write"}) {
  OAuth2ClientConfig config;
  config.client_id = "app";
  config.token_endpoint = endpoint.url();
  // Already has a query, so the client must go on with "&" instead of a second "?".
  config.authorization_endpoint = "http://localhost/authorize?tenant=a";
  config.redirect_uri = "http://localhost/cb";
  if (with_secret) config.client_secret = core::SecretText("s3cret");
  config.scopes = std::move(scopes);
  config.allow_insecure_localhost = true;
  return OAuth2Client::create(std::move(config)).value();
}

TEST(OAuth2EndpointTest, SchemesAndHostsFollowTheMode) {
  struct Case {
    const char* url;
    bool insecure;
    // Empty means that the URL is accepted.
    std::optional<OAuthKind> refused;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1/token", false, OAuthKind::InsecureScheme},
      {"http://127.0.0.1/token", true, std::nullopt},
      {"https://127.0.0.1/token", false, OAuthKind::InvalidEndpoint},
      {"https://127.0.0.1/token", true, OAuthKind::InvalidEndpoint},
      {"ftp://auth.example/token", true, OAuthKind::InsecureScheme},
      {"http://localhost./t", true, std::nullopt},
      {"http://LOCALHOST/t", true, std::nullopt},
      {"http://auth.localhost/t", true, std::nullopt},
      {"http://[::1]/t", true, std::nullopt},
      {"http://10.0.0.5/t", true, OAuthKind::InsecureScheme},
      {"http://auth.example/t", true, OAuthKind::InsecureScheme},
      {"https://auth.example/token", false, std::nullopt},
      {"https://10.1.2.3/token", false, OAuthKind::InvalidEndpoint},
      {"not a url", false, OAuthKind::InvalidEndpoint},
  };
  for (const auto& c : cases) {
    auto checked = check_oauth2_endpoint(c.url, c.insecure);
    if (!c.refused) {
      EXPECT_TRUE(checked.has_value()) << c.url << ": " << checked.error().to_string();
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.url;
    EXPECT_EQ(checked.error().kind(), *c.refused) << c.url;
  }
  // to_string() puts the kind in front of the detail, while text() further down gives the detail
  // alone.
  EXPECT_EQ(check_oauth2_endpoint("https://127.0.0.1/", true).error().to_string(),
            "invalid endpoint: MCP transport error: URL points to private network");
  EXPECT_EQ(check_oauth2_endpoint("http://127.0.0.1/", false).error().to_string(),
            "insecure endpoint scheme: HTTPS required (set allow_insecure_localhost=true for tests)");
  EXPECT_TRUE(check_oauth2_endpoint("not a url", false).error().text().starts_with("parse error: "));
}

TEST(OAuth2ClientTest, TheAuthorizationUrlCarriesPkceAndState) {
  // Must exist before the client is created, since the notice about the insecure mode is looked
  // for right after creation.
  testing::DiagCapture diag;
  TokenEndpoint endpoint([](const ServerRequest&) { return ServerReply{}; });
  auto client = client_for(endpoint);
  EXPECT_EQ(diag.with_message("OAuth2Client: insecure-localhost mode \u2014 http://localhost permitted (test-only)")
                .size(),
            1u);
  auto request = client->build_authorization_request().value();
  EXPECT_TRUE(is_urlsafe_43(std::string(request.verifier.view())));
  EXPECT_TRUE(is_urlsafe_43(request.state));
  // The challenge is recomputed from the returned verifier, which ties the two together; the
  // verifier itself does not appear in the URL. The redirect is percent-encoded and the two scopes
  // are joined by "+".
  EXPECT_EQ(request.authorization_url,
            "http://localhost/authorize?tenant=a&response_type=code&client_id=app&redirect_uri=http%3A%2F%2Flocalhost%"
            "2Fcb&state=" + request.state + "&code_challenge=" +
                identity::oauth2::pkce_s256_challenge(request.verifier.view()) +
                "&code_challenge_method=S256&scope=read+write");
  // A second request on the same client has to carry a new state, or an answer to the first could
  // be taken for the second.
  auto again = client->build_authorization_request().value();
  EXPECT_NE(again.state, request.state);
  EXPECT_EQ(client_for(endpoint, true, {})->build_authorization_request()->authorization_url.find("scope="),
            std::string::npos);

  EXPECT_TRUE(verify_state(request.state, request.state).has_value());
  // Dropping the first character tests unequal lengths; the next line tests equal lengths that
  // differ in the last character.
  EXPECT_EQ(verify_state(request.state, request.state.substr(1)).error().kind(), OAuthKind::StateMismatch);
  EXPECT_EQ(verify_state("abc", "abd").error().to_string(), "state parameter mismatch \u2014 possible CSRF / replay");

  // Creation succeeds without an authorization endpoint or redirect URI. Each is demanded by the
  // call that needs it, so a client that just refreshes or revokes can do without them.
  OAuth2ClientConfig bare;
  bare.client_id = "app";
  bare.token_endpoint = endpoint.url();
  bare.allow_insecure_localhost = true;
  auto without = OAuth2Client::create(bare).value();
  EXPECT_EQ(without->build_authorization_request().error().to_string(),
            "missing required field: authorization_endpoint");
  auto redeemed = run_task(without->redeem_authorization_code("c", core::SecretText("v")));
  EXPECT_EQ(redeemed.error().to_string(), "missing required field: redirect_uri");
  // The missing redirect URI was noticed before anything was sent, so the endpoint has seen no
  // request.
  EXPECT_TRUE(endpoint.bodies().empty());
}

TEST(OAuth2ClientTest, TokenFormsAndAnswers) {
  // The authorization code in the form picks the answer, so one endpoint serves the good case and
  // all four refusals.
  TokenEndpoint endpoint([](const ServerRequest& r) {
    if (r.body.find("code=bad") != std::string::npos)
      return ServerReply{400, {{"Content-Type", "application/json"}}, R"({"error":"invalid_grant"})"};
    if (r.body.find("code=broken") != std::string::npos) return ServerReply{500, {}, "<html>oops</html>"};
    if (r.body.find("code=twice") != std::string::npos)
      return ServerReply{200, {}, R"({"access_token":"a","access_token":"b"})"};
    if (r.body.find("code=none") != std::string::npos) return ServerReply{200, {}, R"({"token_type":"Bearer"})"};
    // Leaves out the token type and the lifetime and sends a null refresh token, so the defaults
    // checked below, Bearer and 3600, come from the reader.
    return ServerReply{200, {{"Content-Type", "application/json"}}, R"({"access_token":"at-1","refresh_token":null})"};
  });
  auto client = client_for(endpoint);
  // Taken before the call, so that expires_at can be bounded from both sides: no earlier than this
  // time plus 3600 and no later than the time after the call plus 3600.
  const std::uint64_t before = now_secs();
  // The space in the verifier shows the form encoding, since it has to arrive as "+".
  auto token = run_task(client->redeem_authorization_code("good", core::SecretText("ver ifier")));
  ASSERT_TRUE(token.has_value()) << token.error().to_string();
  EXPECT_EQ(token->access_token, "at-1");
  EXPECT_EQ(token->token_type, "Bearer");
  EXPECT_EQ(token->expires_in, 3600u);
  EXPECT_FALSE(token->refresh_token.has_value());
  EXPECT_GE(token->expires_at, before + 3600);
  EXPECT_LE(token->expires_at, now_secs() + 3600);
  EXPECT_EQ(endpoint.bodies()[0],
            "grant_type=authorization_code&code=good&redirect_uri=http%3A%2F%2Flocalhost%2Fcb&client_id=app&code_"
            "verifier=ver+ifier&client_secret=s3cret");
  EXPECT_EQ(endpoint.types()[0], "application/x-www-form-urlencoded");

  struct Refusal {
    const char* code;
    OAuthKind kind;
    std::string text;
  };
  // An error status is a rejection whatever its body: the HTML page has no readable error code and
  // becomes unknown_error. A 200 whose body cannot be used is a malformed response instead.
  for (const auto& r : std::vector<Refusal>{
           {"bad", OAuthKind::TokenEndpointRejected, "status=400 oauth_error=invalid_grant"},
           {"broken", OAuthKind::TokenEndpointRejected, "status=500 oauth_error=unknown_error"},
           {"twice", OAuthKind::MalformedTokenResponse, "error decoding response body"},
           {"none", OAuthKind::MalformedTokenResponse, "error decoding response body"},
       }) {
    auto refused = run_task(client->redeem_authorization_code(r.code, core::SecretText("v")));
    ASSERT_FALSE(refused.has_value()) << r.code;
    EXPECT_EQ(refused.error().kind(), r.kind) << r.code << ": " << refused.error().to_string();
    EXPECT_NE(refused.error().text().find(r.text), std::string::npos) << r.code << ": " << refused.error().text();
  }

  // Called directly, the reader names the exact fault, here the repeated field and below it the
  // missing one.
  EXPECT_NE(read_token_response(R"({"access_token":"a","access_token":"b"})", 0).error().text().find("duplicate field"),
            std::string::npos);
  EXPECT_EQ(read_token_response(R"({"token_type":"Bearer"})", 0).error().text(), "missing field `access_token`");

  auto refreshed = run_task(client->refresh_token("rt-1"));
  ASSERT_TRUE(refreshed.has_value());
  // A refresh sends the configured scopes and the secret again, but no redirect URI or verifier.
  EXPECT_EQ(endpoint.bodies().back(), "grant_type=refresh_token&refresh_token=rt-1&client_id=app&scope=read+write&"
                                      "client_secret=s3cret");
}

TEST(OAuth2ClientTest, RevocationPostsItsFormAndReportsTheStatus) {
  TokenEndpoint endpoint([](const ServerRequest& r) {
    // The token value selects the refusal, so the first call gets a 200 with an empty body, which
    // counts as success.
    return r.body.find("token=keep") != std::string::npos ? ServerReply{503, {}, "busy"} : ServerReply{200, {}, ""};
  });
  // Made without a secret, so the form ends after client_id.
  auto client = client_for(endpoint, false);
  ASSERT_TRUE(run_task(client->revoke_token(endpoint.url("/revoke"), "tok", "refresh_token")).has_value());
  EXPECT_EQ(endpoint.bodies()[0], "token=tok&token_type_hint=refresh_token&client_id=app");
  auto refused = run_task(client->revoke_token(endpoint.url("/revoke"), "keep", "access_token"));
  EXPECT_EQ(refused.error().to_string(), "token endpoint rejected request: revocation status 503");
  auto insecure = run_task(client->revoke_token("http://auth.example/revoke", "tok", "access_token"));
  EXPECT_EQ(insecure.error().kind(), OAuthKind::InsecureScheme);
  // Two requests for three calls: the http address outside loopback was refused before anything
  // was sent.
  EXPECT_EQ(endpoint.bodies().size(), 2u);

  std::uint16_t closed_port = 0;
  {
    // Started just to obtain a port and gone at the end of the block, so the next call finds
    // nobody listening and fails as Transport instead of with a status.
    testing::TestServer gone([](const ServerRequest&) { return ServerReply{}; });
    closed_port = gone.port();
  }
  auto down = run_task(
      client->revoke_token("http://127.0.0.1:" + std::to_string(closed_port) + "/revoke", "tok", "access_token"));
  EXPECT_EQ(down.error().kind(), OAuthKind::Transport);
}

TEST(OAuth2ClientTest, ACachedTokenIsRefreshedWhenItIsAboutToExpire) {
  TokenEndpoint endpoint([](const ServerRequest& r) {
    if (r.body.find("refresh_token=dead") != std::string::npos)
      return ServerReply{400, {}, R"({"error":"invalid_grant"})"};
    // Names no refresh token, which lets the test check that the cached one is kept. Its lifetime
    // of 120 seconds is long enough for the next call to use it as it is.
    return ServerReply{200, {}, R"({"access_token":"fresh","expires_in":120})"};
  });
  auto client = client_for(endpoint);
  // Builds a token with a chosen expiry, so the cases can place it on either side of the refresh
  // margin without waiting.
  auto cached = [&](std::uint64_t expires_at, std::optional<std::string> refresh) {
    OAuth2TokenResponse token;
    token.access_token = "old";
    token.refresh_token = std::move(refresh);
    token.expires_at = expires_at;
    return token;
  };
  EXPECT_EQ(run_task(client->get_valid_token("k")).error().to_string(),
            "missing required field: cached token (call redeem_authorization_code first)");

  // With 300 seconds left the token is handed back as it is, and the endpoint sees no request.
  ASSERT_TRUE(run_task(client->cache_token("k", cached(now_secs() + 300, "rt"))).has_value());
  EXPECT_EQ(run_task(client->get_valid_token("k"))->access_token, "old");
  EXPECT_TRUE(endpoint.bodies().empty());

  // With 60 seconds left the token has not expired yet but is already inside the margin, so it is
  // renewed.
  ASSERT_TRUE(run_task(client->cache_token("k", cached(now_secs() + 60, "rt"))).has_value());
  auto fresh = run_task(client->get_valid_token("k"));
  ASSERT_TRUE(fresh.has_value()) << fresh.error().to_string();
  EXPECT_EQ(fresh->access_token, "fresh");
  EXPECT_EQ(fresh->refresh_token, "rt");  // the answer named none, so the old one stays
  EXPECT_EQ(run_task(client->get_valid_token("k"))->access_token, "fresh");
  // Still one request after two calls, so the renewed token was written back to the cache.
  EXPECT_EQ(endpoint.bodies().size(), 1u);

  // Expired and without a refresh token, so there is nothing to send and the error tells the
  // caller so.
  ASSERT_TRUE(run_task(client->cache_token("n", cached(now_secs(), std::nullopt))).has_value());
  EXPECT_EQ(run_task(client->get_valid_token("n")).error().text(),
            "refresh_token (cached access_token expired and no refresh available)");
  // The endpoint's refusal reaches the caller; the expired token is not handed out in its place.
  ASSERT_TRUE(run_task(client->cache_token("d", cached(now_secs(), "dead"))).has_value());
  EXPECT_EQ(run_task(client->get_valid_token("d")).error().kind(), OAuthKind::TokenEndpointRejected);

  OAuth2TokenResponse probe = cached(now_secs() + 30, std::nullopt);
  // 30 seconds are left, which is inside the default margin. With a margin of 0 the same token is
  // still good.
  EXPECT_TRUE(probe.is_expired());
  EXPECT_FALSE(probe.is_expired(0));
}

TEST(OAuth2ClientTest, RevocationDropsTheTokenFromTheCache) {
  // Atomic because the script counts while it serves requests and the test reads the count from
  // its own thread.
  std::atomic<int> refreshes{0};
  TokenEndpoint endpoint([&](const ServerRequest& r) {
    // Revocations and refreshes reach the same server and are told apart by path, so revocations
    // do not raise the count.
    if (r.target.starts_with("/revoke"))
      return r.body.find("token=refused") != std::string::npos ? ServerReply{503, {}, "busy"} : ServerReply{200, {}, ""};
    // Numbers the tokens at-1, at-2 and so on, so an access token shows which refresh produced it.
    const int n = ++refreshes;
    return ServerReply{200, {}, R"({"access_token":"at-)" + std::to_string(n) + R"(","expires_in":3600})"};
  });
  auto client = client_for(endpoint);
  const auto cache = [&](std::string key, std::string access, std::optional<std::string> refresh) {
    OAuth2TokenResponse token;
    token.access_token = std::move(access);
    token.refresh_token = std::move(refresh);
    // An hour is left on every entry, so expiry cannot cause a refresh here and each one counted
    // comes from a revocation.
    token.expires_at = now_secs() + 3600;
    // ASSERT_TRUE returns from this lambda alone; the test itself goes on after a failure.
    ASSERT_TRUE(run_task(client->cache_token(std::move(key), std::move(token))).has_value());
  };
  const auto revoke = [&](std::string token) {
    return run_task(client->revoke_token(endpoint.url("/revoke"), std::move(token), "access_token"));
  };
  cache("with-refresh", "at-old", "rt-a");
  cache("bare", "at-bare", std::nullopt);
  cache("by-refresh", "at-other", "rt-b");
  cache("refused", "refused", "rt-c");
  cache("untouched", "at-keep", "rt-d");

  // A revoked access token is fetched anew on the next call, once.
  ASSERT_TRUE(revoke("at-old").has_value());
  auto renewed = run_task(client->get_valid_token("with-refresh"));
  ASSERT_TRUE(renewed.has_value()) << renewed.error().to_string();
  EXPECT_EQ(renewed->access_token, "at-1");
  // The answer carried no refresh token, so the one from the cache stays with the renewed entry.
  EXPECT_EQ(renewed->refresh_token, "rt-a");
  EXPECT_EQ(run_task(client->get_valid_token("with-refresh"))->access_token, "at-1");
  EXPECT_EQ(refreshes.load(), 1);

  // Nothing to refresh with, or the refresh token itself revoked: the entry goes.
  ASSERT_TRUE(revoke("at-bare").has_value());
  // The helper sends the hint "access_token" for this refresh token as well, and the entry still
  // goes, so it is found by the token's value and not by the hint.
  ASSERT_TRUE(revoke("rt-b").has_value());
  for (const char* key : {"bare", "by-refresh"})
    EXPECT_EQ(run_task(client->get_valid_token(key)).error().to_string(),
              "missing required field: cached token (call redeem_authorization_code first)")
        << key;

  // A refusal by the server still leaves the token given up here.
  EXPECT_EQ(revoke("refused").error().to_string(), "token endpoint rejected request: revocation status 503");
  // The 503 is reported, yet the access token is no longer served: the entry is renewed through
  // rt-c, which is the second refresh.
  EXPECT_EQ(run_task(client->get_valid_token("refused"))->access_token, "at-2");
  EXPECT_EQ(run_task(client->get_valid_token("untouched"))->access_token, "at-keep");
  // One refresh each for "with-refresh" and "refused". The entry "untouched" caused none, so
  // revoking one token leaves the others alone.
  EXPECT_EQ(refreshes.load(), 2);
}

TEST(OAuth2ClientTest, AHungEndpointFailsWithinTheRequestTimeLimit) {
  TokenEndpoint endpoint([](const ServerRequest&) {
    // Ten times the limit of 300 milliseconds set below, so the outcome does not hang on small
    // delays.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return ServerReply{200, {}, R"({"access_token":"late"})"};
  });
  OAuth2ClientConfig config;
  config.client_id = "app";
  config.token_endpoint = endpoint.url();
  config.allow_insecure_localhost = true;
  config.request_timeout = std::chrono::milliseconds(300);
  auto client = OAuth2Client::create(std::move(config)).value();
  // The failure is the event: the late answer, had it been waited for, carries a token.
  auto refreshed = run_task(client->refresh_token("rt"));
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().kind(), OAuthKind::Transport);
  // The 30 second constant is compared directly, as waiting for it would make the test far too
  // slow.
  EXPECT_EQ(kOAuth2RequestTimeout, std::chrono::milliseconds(30000));
}

TEST(OAuth2ClientTest, ConcurrentCallersForOneKeyRefreshOnce) {
  // A rotating refresh token: the first use of "rt" answers "rt2", a second use is refused.
  std::atomic<int> refreshes{0};
  TokenEndpoint endpoint([&](const ServerRequest& r) {
    // Keeps the first refresh open for 200 milliseconds, so that the other callers arrive while it
    // is still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The trailing "&" keeps "rt2" from matching. fetch_add returns the old count, so the first
    // use of "rt" sees 0 and succeeds, and a second would see 1 and fall through to the refusal.
    if (r.body.find("refresh_token=rt&") != std::string::npos && refreshes.fetch_add(1) == 0)
      return ServerReply{200, {}, R"({"access_token":"fresh","refresh_token":"rt2","expires_in":3600})"};
    return ServerReply{400, {}, R"({"error":"invalid_grant"})"};
  });
  auto client = client_for(endpoint);
  OAuth2TokenResponse expired;
  expired.access_token = "old";
  expired.refresh_token = "rt";
  // Expires at once, so every caller finds a token that has to be refreshed.
  expired.expires_at = now_secs();
  ASSERT_TRUE(run_task(client->cache_token("k", expired)).has_value());

  // Sized before the threads start, so each writes its own element with no lock and nothing is
  // moved meanwhile.
  std::vector<std::string> seen(4);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < seen.size(); ++i)
    callers.emplace_back([&, i] {
      // The index is captured by value, because the loop changes its own copy while the threads
      // run.
      auto token = run_task(client->get_valid_token("k"));
      seen[i] = token ? token->access_token + "/" + token->refresh_token.value_or("") : token.error().to_string();
    });
  for (auto& caller : callers) caller.join();
  // All four get the new pair, so those who waited took the result of the one refresh instead of
  // spending "rt" again, which would have been refused.
  for (const std::string& got : seen) EXPECT_EQ(got, "fresh/rt2");
  EXPECT_EQ(endpoint.bodies().size(), 1u);
}

}  // namespace
}  // namespace verided::mcp
