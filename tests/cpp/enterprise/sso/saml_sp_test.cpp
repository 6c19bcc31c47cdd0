// The SAML 2.0 service provider through the provider object: SP metadata, the AuthnRequest
// login URL, and responses signed by xmlsec1 at test time over a certificate made per run:
// the session, the claims, the payload forms and limits, the issuer, audience, validity,
// destination and recipient checks, and the refusal of a replayed response.
#include "enterprise/sso/provider.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "async/runtime.hpp"
#include "core/base64.hpp"
#include "support/idp_keys.hpp"
#include "support/saml_documents.hpp"
#include "url/percent_encoding.hpp"

namespace verided::enterprise::sso {
namespace {

using testing::idp::Identity;
using testing::idp::ResponseSpec;
using testing::idp::rfc3339_from_now;

SSOConfig saml_config(const std::string& cert_pem) {
  SSOConfig c;
  c.provider_name = "adfs";
  c.client_id = "https://sp.example/";
  c.redirect_uri = "https://sp.example/acs";
  c.attribute_mapping = SSOAttributeMapping("nameId", "email");
  c.attribute_mapping.roles = "groups";
  c.metadata_url = "https://idp.example/sso";
  c.idp_certificate_pem = cert_pem;
  c.protocol = SSOProtocol::Saml2;
  return c;
}

// Sleeps to just after the start of a second, so that a response signed now and checked
// at once is judged within the same whole second its times were written in.
void align_to_second() {
  const auto now = std::chrono::system_clock::now();
  const auto next = std::chrono::ceil<std::chrono::seconds>(now);
  std::this_thread::sleep_until(next + std::chrono::milliseconds(5));
}

class SamlSpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { idp_ = new Identity(testing::idp::make_identity("RSA")); }
  static void TearDownTestSuite() { delete idp_; }
  void SetUp() override { provider_ = *SSOProvider::create(saml_config(idp_->cert_pem)); }

  static std::string signed_response(const ResponseSpec& spec) {
    return testing::idp::xmlsec_sign(testing::idp::response_xml(spec), *idp_);
  }
  static std::string outcome(const Result<SSOSession, SSOError>& r) {
    return r ? "ok:" + r->user.user_id : r.error().message();
  }
  std::string fresh(const ResponseSpec& spec) {
    return outcome(SSOProvider::create(provider_->config()).value()->handle_callback(signed_response(spec)));
  }

  static inline Identity* idp_ = nullptr;
  std::shared_ptr<SSOProvider> provider_;
};

TEST_F(SamlSpTest, MetadataDocumentIsExact) {
  SSOConfig c = saml_config(idp_->cert_pem);
  c.client_id = "urn:sp&co";
  c.redirect_uri = "https://sp.example/acs?a=1&b=2";
  auto p = *SSOProvider::create(c);
  EXPECT_EQ(*p->saml_metadata(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<md:EntityDescriptor xmlns:md=\"urn:oasis:names:tc:SAML:2.0:metadata\"\n"
            "    entityID=\"urn:sp&amp;co\">\n"
            "    <md:SPSSODescriptor\n"
            "        AuthnRequestsSigned=\"false\"\n"
            "        WantAssertionsSigned=\"true\"\n"
            "        protocolSupportEnumeration=\"urn:oasis:names:tc:SAML:2.0:protocol\">\n"
            "        <md:AssertionConsumerService\n"
            "            Binding=\"urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST\"\n"
            "            Location=\"https://sp.example/acs?a=1&amp;b=2\"\n"
            "            index=\"0\"\n"
            "            isDefault=\"true\"/>\n"
            "    </md:SPSSODescriptor>\n"
            "</md:EntityDescriptor>");
}

TEST_F(SamlSpTest, LoginUrlCarriesTheUncompressedRequest) {
  auto url = provider_->login_url_with_state("id 1&x");
  ASSERT_TRUE(url.has_value());
  const std::string prefix = "https://idp.example/sso?SAMLRequest=";
  ASSERT_TRUE(url->starts_with(prefix));
  EXPECT_TRUE(url->ends_with("&RelayState=id%201%26x"));
  const std::string encoded = url->substr(prefix.size(), url->find("&RelayState=") - prefix.size());
  auto xml = core::base64::decode_padded(url::percent_decode(encoded));
  ASSERT_TRUE(xml.has_value());
  const std::string head =
      "<samlp:AuthnRequest xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\"\n"
      "    xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\"\n"
      "    ID=\"id 1&amp;x\"\n"
      "    Version=\"2.0\"\n"
      "    IssueInstant=\"";
  EXPECT_TRUE(xml->starts_with(head)) << *xml;
  EXPECT_TRUE(xml->ends_with(
      "+00:00\"\n"
      "    Destination=\"https://idp.example/sso\"\n"
      "    AssertionConsumerServiceURL=\"https://sp.example/acs\"\n"
      "    ProtocolBinding=\"urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST\">\n"
      "    <saml:Issuer>https://sp.example/</saml:Issuer>\n"
      "    <samlp:NameIDPolicy Format=\"urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress\"\n"
      "        AllowCreate=\"true\"/>\n"
      "</samlp:AuthnRequest>"))
      << *xml;

  auto generated = provider_->login_url_with_generated_state();
  ASSERT_TRUE(generated.has_value());
  EXPECT_EQ(generated->state.size(), 41u);
  EXPECT_TRUE(generated->state.starts_with("_req-"));
  EXPECT_EQ(generated->state[5 + 14], '4');  // version 4
  EXPECT_TRUE(generated->url.ends_with("&RelayState=" + generated->state));

  SSOConfig no_idp_url = saml_config(idp_->cert_pem);
  no_idp_url.metadata_url.reset();
  EXPECT_EQ(SamlHandler(no_idp_url).login_url("r").error().message(),
            "SSO configuration error: metadata_url (IdP SSO URL) is required for SAML login");
}

TEST_F(SamlSpTest, OidcOnlyOperationsAreRefused) {
  EXPECT_EQ(provider_->login_url_with_state_and_nonce("", "n").error().detail(),
            "login_url_with_state_and_nonce requires a non-empty state and nonce");
  EXPECT_EQ(provider_->login_url_with_state_and_nonce("s", "n").error().detail(),
            "nonce is an OIDC-only mechanism; SAML2 does not define an id_token nonce");
  EXPECT_EQ(provider_->login_url_with_generated_state_and_nonce().error().detail(),
            "nonce is an OIDC-only mechanism; SAML2 does not define an id_token nonce");
  EXPECT_EQ(provider_->login_url_with_pkce().error().detail(),
            "PKCE is an OIDC-only flow; SAML2 does not support a code_challenge");
  EXPECT_EQ(provider_->login_url_with_pkce_and_nonce().error().detail(),
            "PKCE and nonce are OIDC-only flows; SAML2 supports neither");
  EXPECT_EQ(provider_->login_url_with_state("").error().detail(), "login_url_with_state requires a non-empty state");
  SSOSession s;
  s.refresh_token = "rt";
  s.user.user_id = "alice@example.com";
  EXPECT_EQ(provider_->refresh_session(s).error().message(),
            "SSO session error: SAML 2.0 does not support session refresh; re-authenticate via login_url()");
  auto rt = *async::Runtime::create({.worker_threads = 1});
  EXPECT_EQ(outcome(rt->block_on(SSOProvider::refresh_session_async(provider_, s))),
            "SSO session error: SAML 2.0 does not support session refresh; re-authenticate via login_url()");
  rt->shutdown();
  EXPECT_EQ(provider_->logout_url(s), "https://idp.example/sso?SAMLRequest=alice%40example.com&RelayState=logout");
  provider_->set_oidc_discovery(OidcDiscovery{});
  EXPECT_EQ(provider_->oidc_handler(), nullptr);
  // The state check needs JSON callback data, which a SAML payload is not.
  auto with_state = provider_->handle_callback_with_state(signed_response(ResponseSpec{}), "st", std::nullopt);
  ASSERT_FALSE(with_state.has_value());
  EXPECT_TRUE(with_state.error().detail().starts_with("failed to parse callback data as JSON for state validation"));
}

TEST_F(SamlSpTest, SignedResponseBecomesASession) {
  ResponseSpec spec;
  spec.attributes = {{"email", {"alice@example.com"}}, {"groups", {"admins", "ops"}}, {"none", {}}};
  auto session = provider_->handle_callback(signed_response(spec));
  ASSERT_TRUE(session.has_value()) << session.error().message();
  EXPECT_EQ(session->user.user_id, "alice@example.com");
  EXPECT_EQ(session->user.email, "alice@example.com");
  EXPECT_EQ(session->user.roles, (std::vector<std::string>{"admins", "ops"}));
  EXPECT_EQ(session->user.provider, "adfs");
  EXPECT_EQ(session->token, "_assert-1");
  EXPECT_EQ(session->idp_session_id, "_session-7");
  EXPECT_FALSE(session->refresh_token.has_value());
  EXPECT_FALSE(session->id_token.has_value());
  EXPECT_EQ(session->expires_at, *core::parse_rfc3339(*spec.not_on_or_after));
  EXPECT_TRUE(provider_->validate_session(*session));

  SamlAssertion a;
  a.name_id = "n";
  a.attributes = {{"two", {"a", "b"}}, {"one", {"x"}}, {"none", {}}};
  const ClaimsMap claims = saml_assertion_claims(a);
  EXPECT_EQ(claims.at("nameId"), core::json::Json("n"));
  EXPECT_EQ(claims.at("two").as_array().size(), 2u);
  EXPECT_EQ(claims.at("one"), core::json::Json("x"));
  EXPECT_TRUE(claims.at("none").as_array().empty());

  ResponseSpec no_end;
  no_end.assertion_id = "_assert-9";
  no_end.not_on_or_after.reset();
  no_end.confirmation_not_on_or_after.reset();
  no_end.issue_instant.reset();
  auto hour = provider_->handle_callback(signed_response(no_end));
  ASSERT_TRUE(hour.has_value()) << hour.error().message();
  const auto left = hour->expires_at - utc_now();
  EXPECT_GT(left, std::chrono::seconds(3590));
  EXPECT_LE(left, std::chrono::seconds(3600));
}

TEST_F(SamlSpTest, PayloadFormsAndLimits) {
  const std::string doc = signed_response(ResponseSpec{});
  std::string b64 = core::base64::encode(doc);
  std::string wrapped;
  for (std::size_t i = 0; i < b64.size(); i += 76) wrapped += b64.substr(i, 76) + "\r\n";
  EXPECT_EQ(outcome(SSOProvider::create(provider_->config()).value()->handle_callback("\n  " + doc)), "ok:alice@example.com");
  EXPECT_EQ(outcome(SSOProvider::create(provider_->config()).value()->handle_callback(wrapped)), "ok:alice@example.com");
  std::string unpadded = core::base64::encode("<a/>!");
  unpadded.erase(unpadded.find('='));
  EXPECT_EQ(outcome(provider_->handle_callback(unpadded)),
            "SSO authentication failed: SAML payload is neither XML nor valid base64: Invalid padding");
  std::string at_limit(kMaxSamlPayloadBytes, ' ');
  at_limit.replace(0, 4, "<a/>");
  EXPECT_EQ(outcome(provider_->handle_callback(at_limit)),
            "SSO authentication failed: SAML signature verification failed: expected exactly one SAML assertion, found 0");
  EXPECT_EQ(outcome(provider_->handle_callback(at_limit + " ")),
            "SSO authentication failed: SAML payload too large (2097153 bytes)");
  std::string tampered = doc;
  tampered.replace(tampered.find("admins"), 6, "admint");
  EXPECT_EQ(outcome(provider_->handle_callback(tampered)),
            "SSO authentication failed: SAML signature verification failed: reference digest mismatch (assertion "
            "content was altered after signing)");

  SSOConfig blank = saml_config(" \n ");
  EXPECT_EQ(saml_handle_response(SamlHandler(blank), "<not parsed").error().message(),
            "SSO configuration error: idp_certificate_pem is required to verify SAML assertions");
}

TEST_F(SamlSpTest, IssuerAudienceAndTimestamps) {
  SSOConfig with_issuer = saml_config(idp_->cert_pem);
  with_issuer.issuer = "https://idp.example/";
  ResponseSpec other_issuer;
  other_issuer.issuer = "https://evil.example/";
  EXPECT_EQ(outcome(SSOProvider::create(with_issuer).value()->handle_callback(signed_response(other_issuer))),
            "SSO authentication failed: SAML assertion issuer mismatch: expected 'https://idp.example/', got "
            "'https://evil.example/'");
  EXPECT_EQ(fresh(other_issuer), "ok:alice@example.com");  // no issuer configured

  ResponseSpec other_audience;
  other_audience.audience = "https://other-sp.example/";
  EXPECT_EQ(fresh(other_audience),
            "SSO authentication failed: SAML assertion audience restriction does not include SP entity ID "
            "'https://sp.example/'");
  ResponseSpec no_audience;
  no_audience.audience.reset();
  EXPECT_EQ(fresh(no_audience), "ok:alice@example.com");

  ResponseSpec naive;
  naive.not_on_or_after = "2030-01-01T00:00:00";
  EXPECT_EQ(fresh(naive), "SSO authentication failed: invalid SAML timestamp 2030-01-01T00:00:00: premature end of input");
  ResponseSpec offset;
  offset.not_on_or_after = "2100-01-01T01:00:00+01:00";
  EXPECT_EQ(fresh(offset), "ok:alice@example.com");

  struct Case {
    const char* name;
    std::optional<long> not_before, not_on_or_after;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"NotBefore 120 s ahead", 120, std::nullopt, true},
      {"NotBefore 121 s ahead", 121, std::nullopt, false},
      {"NotOnOrAfter 119 s ago", std::nullopt, -119, true},
      {"NotOnOrAfter 120 s ago", std::nullopt, -120, false},
  };
  for (const Case& c : cases) {
    align_to_second();
    ResponseSpec spec;
    spec.not_before = c.not_before ? std::optional(rfc3339_from_now(*c.not_before)) : std::nullopt;
    spec.not_on_or_after = c.not_on_or_after ? std::optional(rfc3339_from_now(*c.not_on_or_after)) : std::nullopt;
    spec.confirmation_not_on_or_after.reset();
    const std::string got = fresh(spec);
    if (c.ok) {
      EXPECT_EQ(got, "ok:alice@example.com") << c.name;
    } else {
      const std::string lead = c.not_before ? "SSO authentication failed: SAML assertion not yet valid (NotBefore="
                                            : "SSO authentication failed: SAML assertion has expired (NotOnOrAfter=";
      EXPECT_TRUE(got.starts_with(lead)) << c.name << ": " << got;
      EXPECT_TRUE(got.ends_with(" UTC)")) << got;
    }
  }
}

TEST_F(SamlSpTest, ResponsesForAnotherEndpointAndReplaysAreRefused) {
  ResponseSpec destination;
  destination.destination = "https://other-sp.example/acs";
  EXPECT_EQ(fresh(destination),
            "SSO authentication failed: SAML response Destination 'https://other-sp.example/acs' does not match the ACS "
            "URL 'https://sp.example/acs'");
  ResponseSpec recipient;
  recipient.recipient = "https://other-sp.example/acs";
  EXPECT_EQ(fresh(recipient),
            "SSO authentication failed: SAML subject confirmation Recipient 'https://other-sp.example/acs' does not "
            "match the ACS URL 'https://sp.example/acs'");
  ResponseSpec unaddressed;
  unaddressed.destination.reset();
  unaddressed.recipient.reset();
  EXPECT_EQ(fresh(unaddressed), "ok:alice@example.com");
  ResponseSpec confirmation_expired;
  confirmation_expired.confirmation_not_on_or_after = rfc3339_from_now(-600);
  EXPECT_TRUE(fresh(confirmation_expired)
                  .starts_with("SSO authentication failed: SAML subject confirmation has expired (NotOnOrAfter="));

  const std::string doc = signed_response(ResponseSpec{});
  EXPECT_EQ(outcome(provider_->handle_callback(doc)), "ok:alice@example.com");
  EXPECT_EQ(outcome(provider_->handle_callback(doc)),
            "SSO authentication failed: SAML assertion '_assert-1' was already used; a replayed response is refused");
  // Another assertion id is a new login.
  ResponseSpec next;
  next.assertion_id = "_assert-2";
  EXPECT_EQ(outcome(provider_->handle_callback(signed_response(next))), "ok:alice@example.com");

  SamlReplayCache cache;
  const UtcInstant now = utc_now();
  EXPECT_TRUE(cache.admit("a", now + std::chrono::seconds(10), now));
  EXPECT_FALSE(cache.admit("a", now + std::chrono::seconds(10), now + std::chrono::seconds(9)));
  EXPECT_TRUE(cache.admit("a", now + std::chrono::seconds(30), now + std::chrono::seconds(10)));
}

TEST(SamlTextTest, EscapesAndTimes) {
  EXPECT_EQ(xml_escape("a&<>\"'b"), "a&amp;&lt;&gt;&quot;&apos;b");
  EXPECT_EQ(utc_display(*core::parse_rfc3339("2024-01-02T03:04:05.25Z")), "2024-01-02 03:04:05.250 UTC");
  EXPECT_EQ(utc_display(*core::parse_rfc3339("2024-01-02T04:04:05+01:00")), "2024-01-02 03:04:05 UTC");
}

}  // namespace
}  // namespace verided::enterprise::sso
