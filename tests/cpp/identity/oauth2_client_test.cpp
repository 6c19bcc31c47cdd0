// The authorization-code grant's client side: the RFC 7636 appendix B challenge, the
// authorization URL after an existing query and before a fragment, the token request's
// form, and a token response read by member kind.
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "identity/oauth2_client.hpp"

namespace verided::identity::oauth2 {
namespace {

// The challenge is the SHA-256 of the verifier in base64url without padding, so 32 digest bytes
// give 43 characters.
TEST(OAuth2Client, S256ChallengeOfTheRfc7636Verifier) {
  EXPECT_EQ(pkce_s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OAuth2Client, AuthorizationUrlKeepsTheEndpointsQueryAndFragment) {
  // The client id holds a space so that the expected URL shows form encoding, "c+1". The verifier
  // is passed as it is, and only its S256 challenge appears in the URL.
  AuthorizationRequest request{"c 1",
                               "https://app/cb",
                               "st",
                               "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                               {"openid", "profile"}};
  EXPECT_EQ(authorization_url("https://idp.example/authorize?x=1#frag", request).value(),
            "https://idp.example/"
            "authorize?x=1&response_type=code&client_id=c+1&redirect_uri=https%3A%2F%2Fapp%2Fcb"
            "&state=st&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_"
            "method=S256"
            "&scope=openid+profile#frag");
  // Without scopes the parameter is left out altogether rather than sent empty.
  request.scopes.clear();
  EXPECT_EQ(authorization_url("https://idp/a", request).value().find("scope="), std::string::npos);
  auto refused = authorization_url("not a url", request);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().message.empty());
}

// The code "a&b" and the secret "s=1" contain the form's own delimiters; unescaped, they would
// split into extra fields. In the response, the numeric refresh_token is of the wrong kind and
// reads as absent, without spoiling the members beside it.
TEST(OAuth2Client, TokenRequestAndResponse) {
  EXPECT_EQ(
      token_request_body({"a&b", "https://app/cb", "c", "s=1", "v"}),
      "grant_type=authorization_code&code=a%26b&redirect_uri=https%3A%2F%2Fapp%2Fcb&client_id=c"
      "&client_secret=s%3D1&code_verifier=v");
  const auto doc = core::json::parse(
      R"({"access_token":"t","token_type":"Bearer","expires_in":60,"refresh_token":7})");
  ASSERT_TRUE(doc);
  const TokenResponse token = token_response_of(*doc);
  EXPECT_EQ(token.access_token, "t");
  EXPECT_EQ(token.token_type, "Bearer");
  EXPECT_EQ(token.expires_in, 60);
  EXPECT_EQ(token.refresh_token, std::nullopt);
  // A document that is not an object yields a response with no access token rather than a failure.
  EXPECT_EQ(token_response_of(*core::json::parse("[1]")).access_token, std::nullopt);
}

}  // namespace
}  // namespace verided::identity::oauth2
