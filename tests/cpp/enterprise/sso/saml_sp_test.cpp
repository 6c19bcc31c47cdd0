// The SAML 2.0 service provider through the provider object: SP metadata, the AuthnRequest
// login URL, and responses signed by xmlsec1 at test time over a certificate made per run:
// the session, the claims, the payload forms and limits, the status, issuer, audience,
// validity, destination and bearer confirmation checks, InResponseTo against the request of
// the state the browser hands back, the login states themselves, the NameID as the user id,
// and the refusal of a replayed response or a second answer, with the share of one subject
// and of the whole store bounded.
#include "enterprise/sso/provider.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "async/runtime.hpp"
#include "core/base64.hpp"
#include "core/time_io.hpp"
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
  // The provider first sends the request the response answers, as a login would, and the
  // browser hands its state back with the response.
  static std::string answer(const SSOProvider& p, const ResponseSpec& spec, std::string_view doc = {}) {
    const std::string body = doc.empty() ? signed_response(spec) : std::string(doc);
    if (!spec.in_response_to) return outcome(p.handle_callback(body));
    EXPECT_TRUE(p.login_url_with_state(*spec.in_response_to).has_value());
    return outcome(p.handle_callback_with_state(body, *spec.in_response_to, std::nullopt));
  }
  std::string fresh(const ResponseSpec& spec, std::string_view doc = {}) {
    return answer(*SSOProvider::create(provider_->config()).value(), spec, doc);
  }
  std::string fresh_with(const SSOConfig& config, const ResponseSpec& spec, std::string_view doc = {}) {
    return answer(*SSOProvider::create(config).value(), spec, doc);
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

  // The state is the request id, a version-4 UUID, its expiry and its tag: 75 bytes, within
  // the 80 a RelayState may hold, and it is both the request's ID and its RelayState.
  auto generated = provider_->login_url_with_generated_state();
  ASSERT_TRUE(generated.has_value());
  EXPECT_EQ(generated->state.size(), 75u);
  EXPECT_TRUE(generated->state.starts_with("_req-"));
  EXPECT_EQ(generated->state[5 + 14], '4');  // version 4
  EXPECT_TRUE(SamlStateKey::is_issued_form(generated->state));
  EXPECT_TRUE(generated->url.ends_with("&RelayState=" + generated->state));
  const std::string request = generated->url.substr(prefix.size(), generated->url.find("&RelayState=") - prefix.size());
  EXPECT_NE(core::base64::decode_padded(url::percent_decode(request))->find("ID=\"" + generated->state + "\""),
            std::string::npos);

  SSOConfig no_idp_url = saml_config(idp_->cert_pem);
  no_idp_url.metadata_url.reset();
  EXPECT_EQ(SamlHandler(no_idp_url, std::string(32, 'k')).login_url("r").error().message(),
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
  EXPECT_TRUE(provider_->set_oidc_discovery(OidcDiscovery{}));
  EXPECT_EQ(provider_->oidc_handler(), nullptr);
  // A SAML callback is judged by the response it carries, not read as JSON: this one
  // answers another request than the state's.
  auto with_state = provider_->handle_callback_with_state(signed_response(ResponseSpec{}), "st", std::nullopt);
  ASSERT_FALSE(with_state.has_value());
  EXPECT_EQ(with_state.error().detail(),
            "SAML InResponseTo '_req-1' does not answer the request of this browser's login (possible login CSRF); "
            "rejecting the response");
}

TEST_F(SamlSpTest, SignedResponseBecomesASession) {
  ResponseSpec spec;
  spec.attributes = {{"email", {"alice@example.com"}}, {"groups", {"admins", "ops"}}, {"none", {}}};
  ASSERT_TRUE(provider_->login_url_with_state("_req-1").has_value());
  auto session = provider_->handle_callback_with_state(signed_response(spec), "_req-1", std::nullopt);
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

  // Without a NotOnOrAfter on its Conditions (the bearer confirmation always has one) the
  // session lasts an hour.
  ResponseSpec no_end;
  no_end.assertion_id = "_assert-9";
  no_end.in_response_to = no_end.confirmation_in_response_to = "_req-2";
  no_end.not_on_or_after.reset();
  no_end.issue_instant.reset();
  ASSERT_TRUE(provider_->login_url_with_state("_req-2").has_value());
  auto hour = provider_->handle_callback_with_state(signed_response(no_end), "_req-2", std::nullopt);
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
  EXPECT_EQ(fresh(ResponseSpec{}, "\n  " + doc), "ok:alice@example.com");
  EXPECT_EQ(fresh(ResponseSpec{}, wrapped), "ok:alice@example.com");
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
  EXPECT_EQ(saml_handle_response(SamlHandler(blank, std::string(32, 'k')), "<not parsed", std::nullopt).error().message(),
            "SSO configuration error: idp_certificate_pem is required to verify SAML assertions");
}

TEST_F(SamlSpTest, IssuerAudienceAndTimestamps) {
  SSOConfig with_issuer = saml_config(idp_->cert_pem);
  with_issuer.issuer = "https://idp.example/";
  ResponseSpec other_issuer;
  other_issuer.issuer = "https://evil.example/";
  EXPECT_EQ(fresh_with(with_issuer, other_issuer),
            "SSO authentication failed: SAML assertion issuer mismatch: expected 'https://idp.example/', got "
            "'https://evil.example/'");
  EXPECT_EQ(fresh(other_issuer), "ok:alice@example.com");  // no issuer configured

  ResponseSpec other_audience;
  other_audience.audience = "https://other-sp.example/";
  EXPECT_EQ(fresh(other_audience),
            "SSO authentication failed: SAML assertion audience restriction does not include SP entity ID "
            "'https://sp.example/'");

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
  ResponseSpec undestined;
  undestined.destination.reset();
  EXPECT_EQ(fresh(undestined), "ok:alice@example.com");
  ResponseSpec confirmation_expired;
  confirmation_expired.confirmation_not_on_or_after = rfc3339_from_now(-600);
  EXPECT_TRUE(fresh(confirmation_expired)
                  .starts_with("SSO authentication failed: SAML subject confirmation has expired (NotOnOrAfter="));

  const std::string doc = signed_response(ResponseSpec{});
  EXPECT_EQ(answer(*provider_, ResponseSpec{}, doc), "ok:alice@example.com");
  // Even when the request is sent again, the assertion is not taken twice.
  EXPECT_EQ(answer(*provider_, ResponseSpec{}, doc),
            "SSO authentication failed: SAML assertion '_assert-1' was already used; a replayed response is refused");
  // Another assertion id answering another request is a new login.
  ResponseSpec next;
  next.assertion_id = "_assert-2";
  next.in_response_to = next.confirmation_in_response_to = "_req-2";
  EXPECT_EQ(answer(*provider_, next), "ok:alice@example.com");
  // Unsolicited, where allowed, the replay is refused alike.
  SSOConfig idp_initiated = saml_config(idp_->cert_pem);
  idp_initiated.allow_idp_initiated_login = true;
  auto open = *SSOProvider::create(idp_initiated);
  ResponseSpec unsolicited;
  unsolicited.in_response_to.reset();
  unsolicited.confirmation_in_response_to.reset();
  const std::string pushed = signed_response(unsolicited);
  EXPECT_EQ(answer(*open, unsolicited, pushed), "ok:alice@example.com");
  EXPECT_EQ(answer(*open, unsolicited, pushed),
            "SSO authentication failed: SAML assertion '_assert-1' was already used; a replayed response is refused");

  SamlReplayCache cache;
  using Admission = SamlReplayCache::Admission;
  const UtcInstant now = utc_now();
  const auto use = [&](const char* id, long keep) {
    return SamlReplayCache::Use{"alice", "idp", id, now + std::chrono::seconds(keep), std::nullopt, {}};
  };
  EXPECT_EQ(cache.admit(use("a", 10), now), Admission::Admitted);
  EXPECT_EQ(cache.admit(use("a", 10), now + std::chrono::seconds(9)), Admission::Replayed);
  EXPECT_EQ(cache.admit(use("a", 30), now + std::chrono::seconds(10)), Admission::Admitted);
}

// A bearer assertion must say where it may be presented and until when; without either it
// could be taken by any service provider, or for ever.
TEST_F(SamlSpTest, TheBearerConfirmationNeedsRecipientAndNotOnOrAfter) {
  const std::string lead = "SSO authentication failed: SAML ";
  struct Case {
    const char* name;
    std::function<void(ResponseSpec&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"well formed", [](ResponseSpec&) {}, "ok:alice@example.com"},
      {"no Recipient", [](ResponseSpec& s) { s.recipient.reset(); },
       lead + "subject confirmation has no Recipient; a bearer assertion must name the ACS URL 'https://sp.example/acs'"},
      {"another Recipient", [](ResponseSpec& s) { s.recipient = "https://sp.example/acs/other"; },
       lead + "subject confirmation Recipient 'https://sp.example/acs/other' does not match the ACS URL "
              "'https://sp.example/acs'"},
      {"no NotOnOrAfter", [](ResponseSpec& s) { s.confirmation_not_on_or_after.reset(); },
       lead + "subject confirmation has no NotOnOrAfter; a bearer assertion must say until when it may be presented"},
      // Nor does the Conditions' NotOnOrAfter stand in for the confirmation's.
      {"no NotOnOrAfter anywhere",
       [](ResponseSpec& s) {
         s.confirmation_not_on_or_after.reset();
         s.not_on_or_after.reset();
       },
       lead + "subject confirmation has no NotOnOrAfter; a bearer assertion must say until when it may be presented"},
      {"no SubjectConfirmationData", [](ResponseSpec& s) { s.confirmation_data = false; },
       lead + "assertion has no SubjectConfirmationData; a bearer assertion needs one with NotOnOrAfter and the "
              "Recipient 'https://sp.example/acs'"},
  };
  for (const Case& c : cases) {
    ResponseSpec spec;
    c.change(spec);
    EXPECT_EQ(fresh(spec), c.expected) << c.name;
  }
  // The whole family through one provider: a refused response uses nothing up.
  ResponseSpec good;
  EXPECT_EQ(answer(*provider_, good), "ok:alice@example.com");
}

// One account at the identity provider logging in again and again fills only its own
// share: its next login is refused, never another subject's. Expired entries make room.
TEST(SamlReplayCacheTest, OneSubjectFillsOnlyItsOwnShare) {
  using Admission = SamlReplayCache::Admission;
  const UtcInstant now = utc_now();
  SamlReplayCache cache({.capacity = 10, .per_subject = 3});
  const auto use = [&](const char* subject, std::string id, long keep, std::optional<std::string> request = {}) {
    return SamlReplayCache::Use{subject, "idp", std::move(id), now + std::chrono::seconds(keep), std::move(request),
                                now + std::chrono::seconds(keep)};
  };
  for (int i = 0; i < 3; ++i) ASSERT_EQ(cache.admit(use("mallory", "m" + std::to_string(i), 600), now), Admission::Admitted);
  EXPECT_EQ(cache.admit(use("mallory", "m3", 600), now), Admission::SubjectFull);
  EXPECT_EQ(cache.admit(use("alice", "a0", 300), now), Admission::Admitted);
  // A replay is still told apart from a full share.
  EXPECT_EQ(cache.admit(use("mallory", "m0", 600), now), Admission::Replayed);
  EXPECT_EQ(cache.size(), 4u);
  // A request is answered once, whatever assertion answers it.
  EXPECT_EQ(cache.admit(use("bob", "b0", 300, "_req-1"), now), Admission::Admitted);
  EXPECT_EQ(cache.admit(use("bob", "b1", 300, "_req-1"), now), Admission::Answered);
  // An assertion id and a request id of the same text do not collide.
  EXPECT_EQ(cache.admit(use("carol", "_req-1", 300), now), Admission::Admitted);

  // Many subjects can fill the store; then new logins wait rather than an entry goes.
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(cache.admit(use(("s" + std::to_string(i)).c_str(), "s" + std::to_string(i), 900), now),
              Admission::Admitted);
  EXPECT_EQ(cache.size(), 10u);
  EXPECT_EQ(cache.admit(use("dave", "d0", 300), now), Admission::Full);
  EXPECT_EQ(cache.admit(use("alice", "a0", 300), now + std::chrono::seconds(1)), Admission::Replayed);
  // Once alice's, bob's and carol's entries expire their room is free, and mallory's share
  // comes back as hers do.
  const UtcInstant later = now + std::chrono::seconds(301);
  EXPECT_EQ(cache.admit(use("dave", "d0", 300), later), Admission::Admitted);
  EXPECT_EQ(cache.size(), 8u);
  EXPECT_EQ(cache.admit(use("mallory", "m3", 600), later), Admission::SubjectFull);
  const UtcInstant mallory_gone = now + std::chrono::seconds(601);
  EXPECT_EQ(cache.admit(use("mallory", "m3", 600), mallory_gone), Admission::Admitted);
}

// A consumed request stays refused for as long as its state could be handed back, long
// after the assertion that answered it could no longer be accepted.
TEST(SamlReplayCacheTest, ARequestIsRefusedUntilItsStateEnds) {
  using Admission = SamlReplayCache::Admission;
  const UtcInstant now = utc_now();
  SamlReplayCache cache;
  const auto at = [&](long s) { return now + std::chrono::seconds(s); };
  const auto answer = [&](const char* assertion) {
    return SamlReplayCache::Use{"alice", "idp", assertion, at(10), "_req-1", at(900)};
  };
  ASSERT_EQ(cache.admit(answer("_assert-1"), now), Admission::Admitted);
  for (long later : {11L, 300L, 899L})
    EXPECT_EQ(cache.admit(answer("_assert-2"), at(later)), Admission::Answered) << later;
  // The assertion's own entry went at its horizon, and with it its share of the subject.
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.entries(), 1u);
  EXPECT_EQ(cache.admit(answer("_assert-2"), at(900)), Admission::Admitted);
  // A request is never forgotten before the assertion that answered it.
  SamlReplayCache::Use long_lived{"bob", "idp", "_assert-3", at(2000), "_req-2", at(900)};
  ASSERT_EQ(cache.admit(long_lived, now), Admission::Admitted);
  long_lived.assertion_id = "_assert-4";
  EXPECT_EQ(cache.admit(long_lived, at(1999)), Admission::Answered);
}

// A check remembers nothing; a refused login keeps its assertion used but takes no share,
// and refused logins together hold at most a quarter of the store, until they expire.
TEST(SamlReplayCacheTest, RefusedLoginsTakeNoShare) {
  using Admission = SamlReplayCache::Admission;
  const UtcInstant now = utc_now();
  SamlReplayCache cache({.capacity = 12, .per_subject = 1, .per_issuer = 2});
  const auto use = [&](std::string subject, std::string id, long keep = 300) {
    return SamlReplayCache::Use{std::move(subject), "idp", std::move(id), now + std::chrono::seconds(keep),
                                std::nullopt, {}};
  };
  EXPECT_EQ(cache.check(use("alice", "a0"), now), Admission::Admitted);
  EXPECT_EQ(cache.check(use("alice", "a0"), now), Admission::Admitted);
  EXPECT_EQ(cache.entries(), 0u);
  ASSERT_EQ(cache.max_refused(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cache.refuse(use("alice", "r" + std::to_string(i), 60), now), Admission::Admitted);
  EXPECT_EQ(cache.refuse(use("alice", "r0"), now), Admission::Replayed);
  EXPECT_EQ(cache.refuse(use("alice", "r3"), now), Admission::Full);
  EXPECT_EQ(cache.admit(use("alice", "r1"), now), Admission::Replayed);
  EXPECT_EQ(cache.refused(), 3u);
  EXPECT_EQ(cache.size(), 0u);
  // Neither alice's share nor the issuer's was touched.
  EXPECT_EQ(cache.admit(use("alice", "a0"), now), Admission::Admitted);
  EXPECT_EQ(cache.check(use("alice", "a1"), now), Admission::SubjectFull);
  EXPECT_EQ(cache.admit(use("bob", "b0"), now), Admission::Admitted);
  EXPECT_EQ(cache.check(use("carol", "c0"), now), Admission::IssuerFull);
  // Refused entries go at their horizon, and make room for more.
  const UtcInstant later = now + std::chrono::seconds(61);
  EXPECT_EQ(cache.refuse(use("alice", "r3"), later), Admission::Admitted);
  EXPECT_EQ(cache.refused(), 1u);
  EXPECT_EQ(cache.admit(use("alice", "r0"), later), Admission::SubjectFull);
}

// One issuer holds at most its share; another issuer's logins still go in.
TEST(SamlReplayCacheTest, OneIssuerFillsOnlyItsOwnShare) {
  using Admission = SamlReplayCache::Admission;
  const UtcInstant now = utc_now();
  SamlReplayCache cache({.capacity = 100, .per_subject = 2, .per_issuer = 4});
  const auto use = [&](const char* issuer, std::string subject, std::string id) {
    return SamlReplayCache::Use{std::move(subject), issuer, std::move(id), now + std::chrono::seconds(300),
                                std::nullopt, {}};
  };
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(cache.admit(use("tenant-a", "u" + std::to_string(i), "a" + std::to_string(i)), now), Admission::Admitted);
  EXPECT_EQ(cache.admit(use("tenant-a", "u9", "a9"), now), Admission::IssuerFull);
  EXPECT_EQ(cache.admit(use("tenant-b", "u0", "b0"), now), Admission::Admitted);
  // The same NameID under two issuers is two subjects.
  EXPECT_EQ(cache.admit(use("tenant-b", "u0", "b1"), now), Admission::Admitted);
  EXPECT_EQ(cache.admit(use("tenant-b", "u0", "b2"), now), Admission::SubjectFull);
}

// The store is bounded by what it costs: an entry is a digest and an expiry whatever the
// length of the ids and names it stands for, the bytes it accounts for stay within its
// budget when full, and the default budget holds a large organisation's logins in tens of
// MiB.
TEST(SamlReplayCacheTest, TheStoreIsBoundedByItsMemoryBudget) {
  using Admission = SamlReplayCache::Admission;
  EXPECT_LE(SamlReplayCache::bytes_per_entry(), 256u);
  const SamlReplayCache defaults;
  EXPECT_EQ(defaults.limits().memory_budget, std::size_t{64} << 20);
  EXPECT_GE(defaults.max_entries(), 250000u);

  const std::size_t budget = std::size_t{4} << 20;
  SamlReplayCache cache({.capacity = 1000000, .per_subject = 16, .per_issuer = 1000000, .memory_budget = budget});
  const UtcInstant now = utc_now();
  const std::string long_text(2000, 'x');  // ids and names far longer than an entry
  std::size_t admitted = 0;
  for (std::size_t i = 0;; ++i) {
    const std::string n = std::to_string(i);
    const auto r = cache.admit({long_text + n, long_text, long_text + n, now + std::chrono::seconds(300),
                                long_text + "r" + n, now + std::chrono::seconds(900)},
                               now);
    if (r == Admission::Full) break;
    ASSERT_EQ(r, Admission::Admitted) << i;
    ++admitted;
  }
  EXPECT_EQ(cache.entries(), 2 * admitted);
  EXPECT_EQ(admitted, cache.max_entries() / 2);
  EXPECT_LE(cache.memory_bytes(), budget);
  const double per_entry = static_cast<double>(cache.memory_bytes()) / static_cast<double>(cache.entries());
  EXPECT_LE(per_entry, static_cast<double>(SamlReplayCache::bytes_per_entry()));
  RecordProperty("bytes_per_entry", std::to_string(per_entry));
  // Once the entries expire the room is free again.
  EXPECT_EQ(cache.admit({"alice", "idp", "late", now + std::chrono::seconds(1200), std::nullopt, {}},
                        now + std::chrono::seconds(901)),
            Admission::Admitted);
  EXPECT_EQ(cache.entries(), 1u);
}

// Through the provider: a subject past its share is refused with its own reason while
// another subject signs in; a full store refuses with the store's reason.
TEST_F(SamlSpTest, ASubjectPastItsShareIsRefusedAndOthersSignIn) {
  SSOConfig config = saml_config(idp_->cert_pem);
  config.saml_replay_capacity = 5;
  config.saml_replay_per_subject = 2;
  auto p = *SSOProvider::create(config);
  const auto login = [&](const std::string& name_id, int n) {
    ResponseSpec spec;
    spec.name_id = name_id;
    spec.assertion_id = "_assert-" + name_id + std::to_string(n);
    spec.in_response_to = spec.confirmation_in_response_to = "_req-" + name_id + std::to_string(n);
    return answer(*p, spec);
  };
  EXPECT_EQ(login("mallory", 0), "ok:mallory");
  EXPECT_EQ(login("mallory", 1), "ok:mallory");
  EXPECT_EQ(login("mallory", 2),
            "SSO authentication failed: SAML subject 'mallory' already holds 2 unexpired logins, the most one subject "
            "may hold (saml_replay_per_subject); this login is refused until one of them expires");
  EXPECT_EQ(login("alice", 0), "ok:alice");
  EXPECT_EQ(login("bob", 0), "ok:bob");
  EXPECT_EQ(login("carol", 0), "ok:carol");
  EXPECT_EQ(login("dave", 0),
            "SSO authentication failed: SAML replay cache is full (5 unexpired assertions); the assertion is refused "
            "until earlier ones expire");
  EXPECT_EQ(p->saml_handler()->replay_cache().size(), 5u);
}

// An entry goes when the assertion could no longer be accepted: at the first of its ends,
// here the bearer confirmation's, long before the Conditions'. Its subject's room is free
// again then.
TEST_F(SamlSpTest, AnEntryGoesAtTheFirstEndOfItsAssertion) {
  SSOConfig config = saml_config(idp_->cert_pem);
  config.saml_replay_per_subject = 1;
  auto p = *SSOProvider::create(config);
  ResponseSpec closing;
  // Accepted within the skew for ten seconds more: room for signing on a loaded machine.
  const auto written = std::chrono::steady_clock::now();
  closing.confirmation_not_on_or_after = rfc3339_from_now(-110);
  closing.not_on_or_after = rfc3339_from_now(3000);
  EXPECT_EQ(answer(*p, closing), "ok:alice@example.com");
  ResponseSpec next;
  next.assertion_id = "_assert-2";
  next.in_response_to = next.confirmation_in_response_to = "_req-2";
  EXPECT_TRUE(answer(*p, next).starts_with("SSO authentication failed: SAML subject 'alice@example.com' already holds 1"));
  // Past the first assertion's end, however long the answers above took.
  std::this_thread::sleep_until(written + std::chrono::milliseconds(11100));
  next.assertion_id = "_assert-3";
  next.in_response_to = next.confirmation_in_response_to = "_req-3";
  EXPECT_EQ(answer(*p, next), "ok:alice@example.com");
}

// The status sits outside the signature; whatever assertion is attached, only Success signs
// a user in.
TEST_F(SamlSpTest, OnlyASuccessStatusSignsAUserIn) {
  const std::string success = "<samlp:StatusCode Value=\"urn:oasis:names:tc:SAML:2.0:status:Success\"/>";
  struct Case {
    const char* name;
    std::string status_code;  // replaces the Success code; empty: no samlp:Status
    std::string expected;
  };
  const std::string not_in = "SSO authentication failed: SAML response status is '";
  const std::vector<Case> cases = {
      {"responder", "<samlp:StatusCode Value=\"urn:oasis:names:tc:SAML:2.0:status:Responder\"/>",
       not_in + "urn:oasis:names:tc:SAML:2.0:status:Responder', not 'urn:oasis:names:tc:SAML:2.0:status:Success'; "
                "the identity provider did not sign the user in"},
      {"success only at the second level",
       "<samlp:StatusCode Value=\"urn:oasis:names:tc:SAML:2.0:status:Requester\">" + success + "</samlp:StatusCode>",
       not_in + "urn:oasis:names:tc:SAML:2.0:status:Requester', not 'urn:oasis:names:tc:SAML:2.0:status:Success'; "
                "the identity provider did not sign the user in"},
      {"no value", "<samlp:StatusCode/>",
       "SSO authentication failed: SAML response carries no Status; only a response whose status is "
       "'urn:oasis:names:tc:SAML:2.0:status:Success' signs a user in"},
      {"no status", "",
       "SSO authentication failed: SAML response carries no Status; only a response whose status is "
       "'urn:oasis:names:tc:SAML:2.0:status:Success' signs a user in"},
      {"success", success, "ok:alice@example.com"},
  };
  const std::string doc = signed_response(ResponseSpec{});
  const std::string status_line = "<samlp:Status>" + success + "</samlp:Status>";
  ASSERT_NE(doc.find(status_line), std::string::npos);
  for (const Case& c : cases) {
    std::string edited = doc;
    edited.replace(edited.find(status_line), status_line.size(),
                   c.status_code.empty() ? std::string() : "<samlp:Status>" + c.status_code + "</samlp:Status>");
    EXPECT_EQ(fresh(ResponseSpec{}, edited), c.expected) << c.name;
  }
  // A bare assertion, taken out of its response, carries no status either.
  ResponseSpec bare;
  EXPECT_EQ(fresh(bare, testing::idp::xmlsec_sign(testing::idp::assertion_xml(bare), *idp_)),
            "SSO authentication failed: SAML payload is a bare assertion; only a samlp:Response whose status is "
            "'urn:oasis:names:tc:SAML:2.0:status:Success' signs a user in");
}

TEST_F(SamlSpTest, TheAssertionMustBeRestrictedToThisServiceProvider) {
  const std::string lead = "SSO authentication failed: SAML assertion ";
  struct Case {
    const char* name;
    bool conditions;
    std::optional<std::string> audience;
    std::vector<std::string> more;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no Conditions", false, "https://sp.example/", {},
       lead + "has no Conditions; an AudienceRestriction naming the SP entity ID 'https://sp.example/' is required"},
      {"no AudienceRestriction", true, std::nullopt, {},
       lead + "has no AudienceRestriction; one naming the SP entity ID 'https://sp.example/' is required"},
      {"another audience", true, "https://other-sp.example/", {},
       lead + "audience restriction does not include SP entity ID 'https://sp.example/'"},
      {"a second restriction without the SP", true, "https://sp.example/", {"https://other-sp.example/"},
       lead + "audience restriction does not include SP entity ID 'https://sp.example/'"},
      {"two restrictions naming the SP", true, "https://sp.example/", {"https://sp.example/"}, "ok:alice@example.com"},
      {"one restriction", true, "https://sp.example/", {}, "ok:alice@example.com"},
  };
  for (const Case& c : cases) {
    ResponseSpec spec;
    spec.conditions = c.conditions;
    spec.audience = c.audience;
    spec.more_restrictions = c.more;
    EXPECT_EQ(fresh(spec), c.expected) << c.name;
  }
}

// The login CSRF: an attacker starts a login, gets a response for it as themselves and
// posts it from the victim's browser. The response must answer the request of the state the
// victim's session kept; any other request, or none, is refused.
TEST_F(SamlSpTest, InResponseToMustNameTheRequestOfTheStateHandedBack) {
  const std::string lead = "SSO authentication failed: SAML ";
  const std::string other = lead + "InResponseTo '_req-2' does not answer the request of this browser's login "
                                   "(possible login CSRF); rejecting the response";
  const std::string unbound = lead + "response answers request '_req-1', but no login state was handed back to bind "
                                     "it to the browser that started the login; pass the state the login URL came "
                                     "with (handle_callback_with_state)";
  const std::string unsolicited = lead + "response is unsolicited (no InResponseTo) and IdP-initiated login is not "
                                         "allowed (allow_idp_initiated_login)";
  const std::string unsolicited_with_state = lead + "response is unsolicited (no InResponseTo), but this browser "
                                                    "started a login; only the answer to its request signs it in";
  const std::string unsigned_only =
      "(its signed assertion answers no request; the InResponseTo '_req-1' of the unsigned response binds nothing)";
  struct Case {
    const char* name;
    std::optional<std::string> state, on_response, on_confirmation;
    bool idp_initiated;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"answers the request", "_req-1", "_req-1", "_req-1", false, "ok:alice@example.com"},
      // The response's InResponseTo is outside the assertion's signature: anyone holding a
      // captured unsolicited assertion can write the victim's state there. It binds nothing.
      {"named on the unsigned response only", "_req-1", "_req-1", std::nullopt, false,
       lead + "response is unsolicited " + unsigned_only + ", but this browser started a login; only the answer to "
              "its request signs it in"},
      {"named on the unsigned response only, IdP-initiated allowed", "_req-1", "_req-1", std::nullopt, true,
       lead + "response is unsolicited " + unsigned_only + ", but this browser started a login; only the answer to "
              "its request signs it in"},
      {"named on the unsigned response only, no state", std::nullopt, "_req-1", std::nullopt, false,
       lead + "response is unsolicited " + unsigned_only + " and IdP-initiated login is not allowed "
              "(allow_idp_initiated_login)"},
      {"named on the unsigned response only, no state, IdP-initiated allowed", std::nullopt, "_req-1", std::nullopt,
       true, "ok:alice@example.com"},
      {"named on the confirmation only", "_req-1", std::nullopt, "_req-1", false, "ok:alice@example.com"},
      {"answers another login", "_req-1", "_req-2", "_req-2", false, other},
      {"a prefix of the state", "_req-1", "_req-", "_req-", false,
       lead + "InResponseTo '_req-' does not answer the request of this browser's login (possible login CSRF); "
              "rejecting the response"},
      {"no state handed back", std::nullopt, "_req-1", "_req-1", false, unbound},
      {"no state handed back, IdP-initiated allowed", std::nullopt, "_req-1", "_req-1", true, unbound},
      {"the two disagree", "_req-1", "_req-1", "_req-2", false,
       lead + "InResponseTo values disagree ('_req-1' and '_req-2'); the response and its assertion answer different "
              "requests"},
      {"unsolicited", std::nullopt, std::nullopt, std::nullopt, false, unsolicited},
      {"unsolicited with a login started", "_req-1", std::nullopt, std::nullopt, false, unsolicited_with_state},
      {"unsolicited with a login started, IdP-initiated allowed", "_req-1", std::nullopt, std::nullopt, true,
       unsolicited_with_state},
      {"unsolicited, IdP-initiated allowed", std::nullopt, std::nullopt, std::nullopt, true, "ok:alice@example.com"},
  };
  for (const Case& c : cases) {
    SSOConfig config = saml_config(idp_->cert_pem);
    config.allow_idp_initiated_login = c.idp_initiated;
    auto p = *SSOProvider::create(config);
    if (c.state) ASSERT_TRUE(p->login_url_with_state(*c.state).has_value());
    ResponseSpec spec;
    spec.in_response_to = c.on_response;
    spec.confirmation_in_response_to = c.on_confirmation;
    const std::string doc = signed_response(spec);
    EXPECT_EQ(outcome(c.state ? p->handle_callback_with_state(doc, *c.state, std::nullopt) : p->handle_callback(doc)),
              c.expected)
        << c.name;
    // The direct call with the state judges alike.
    if (c.state) {
      auto again = *SSOProvider::create(config);
      auto direct = saml_handle_response(*again->saml_handler(), doc, *c.state);
      EXPECT_EQ(direct ? "ok:" + direct->assertion.name_id : direct.error().message(),
                c.expected)
          << c.name;
    }
  }

  // A request is answered once: a second assertion for it is refused, and a refused
  // response does not use it up.
  auto p = *SSOProvider::create(saml_config(idp_->cert_pem));
  auto [url, state] = *p->login_url_with_generated_state();
  const auto answering = [&](const std::string& request, const char* assertion_id) {
    ResponseSpec spec;
    spec.assertion_id = assertion_id;
    spec.in_response_to = spec.confirmation_in_response_to = request;
    return spec;
  };
  ResponseSpec wrong_audience = answering(state, "_assert-1");
  wrong_audience.audience = "https://other-sp.example/";
  EXPECT_FALSE(p->handle_callback_with_state(signed_response(wrong_audience), state, std::nullopt).has_value());
  EXPECT_EQ(outcome(p->handle_callback_with_state(signed_response(answering(state, "_assert-1")), state, std::nullopt)),
            "ok:alice@example.com");
  const std::string answered = lead + "request '" + state + "' was already answered; a second response to it is refused";
  EXPECT_EQ(outcome(p->handle_callback_with_state(signed_response(answering(state, "_assert-2")), state, std::nullopt)),
            answered);
  // Two answers to one request racing each other: one signs in, the other is refused.
  auto [raced_url, raced] = *p->login_url_with_generated_state();
  const std::vector<std::string> docs = {signed_response(answering(raced, "_assert-3")),
                                         signed_response(answering(raced, "_assert-4"))};
  std::vector<std::string> results(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] { results[i] = outcome(p->handle_callback_with_state(docs[i], raced, std::nullopt)); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(results.begin(), results.end(), "ok:alice@example.com"), 1) << results[0] << " / " << results[1];
  EXPECT_EQ(std::count(results.begin(), results.end(),
                       lead + "request '" + raced + "' was already answered; a second response to it is refused"),
            1);

  // A state issued by another provider object (another key) is not one of ours.
  auto other_provider = *SSOProvider::create(saml_config(idp_->cert_pem));
  auto [other_url, foreign] = *other_provider->login_url_with_generated_state();
  EXPECT_EQ(outcome(p->handle_callback_with_state(signed_response(answering(foreign, "_assert-5")), foreign,
                                                  std::nullopt)),
            lead + "login state was not issued by this provider (its tag does not verify); rejecting callback");
  // With one configured key, every worker verifies the states the others issue.
  SSOConfig shared = saml_config(idp_->cert_pem);
  shared.saml_state_secret = std::string(32, 's');
  auto worker_a = *SSOProvider::create(shared);
  auto worker_b = *SSOProvider::create(shared);
  auto [shared_url, shared_state] = *worker_a->login_url_with_generated_state();
  EXPECT_EQ(outcome(worker_b->handle_callback_with_state(signed_response(answering(shared_state, "_assert-6")),
                                                         shared_state, std::nullopt)),
            "ok:alice@example.com");
}

// The HTTP-POST binding: SAMLResponse and RelayState as form fields. The RelayState must
// be the state the browser's session kept.
TEST_F(SamlSpTest, TheFormBodyCarriesTheResponseAndItsRelayState) {
  auto [url, state] = *provider_->login_url_with_generated_state();
  ResponseSpec spec;
  spec.in_response_to = spec.confirmation_in_response_to = state;
  const std::string b64 = core::base64::encode(signed_response(spec));
  const auto form = [&](std::string_view relay) {
    return "SAMLResponse=" + percent_encode(b64) + "&RelayState=" + percent_encode(relay);
  };
  EXPECT_EQ(outcome(provider_->handle_callback_with_state(form("other"), state, std::nullopt)),
            "SSO authentication failed: SAML RelayState does not match the state of this browser's login (possible "
            "login CSRF); rejecting callback");
  EXPECT_EQ(outcome(provider_->handle_callback_with_state("RelayState=" + state + "&SAMLResponse=" +
                                                              percent_encode(b64) + "&SAMLResponse=x",
                                                          state, std::nullopt)),
            "SSO authentication failed: SAML callback form carries more than one SAMLResponse");
  EXPECT_EQ(outcome(provider_->handle_callback_with_state(form(state) + "&RelayState=x", state, std::nullopt)),
            "SSO authentication failed: SAML callback form carries more than one RelayState");
  EXPECT_EQ(outcome(provider_->handle_callback_with_state("RelayState=" + state, state, std::nullopt)),
            "SSO authentication failed: SAML callback form has no SAMLResponse field");
  EXPECT_EQ(outcome(provider_->handle_callback_with_state(form(state), "", std::nullopt)),
            "SSO authentication failed: expected state is empty; cannot validate CSRF state");
  // A form without the state handed back is no proof of this browser's login, whatever its
  // RelayState says.
  EXPECT_EQ(outcome(provider_->handle_callback(form(state))),
            "SSO authentication failed: SAML response answers request '" + state +
                "', but no login state was handed back to bind it to the browser that started the login; pass the "
                "state the login URL came with (handle_callback_with_state)");
  // Fields in another order, others beside them, and the RelayState left out all pass.
  EXPECT_EQ(outcome(provider_->handle_callback_with_state(
                "x=1&RelayState=" + percent_encode(state) + "&SAMLResponse=" + percent_encode(b64), state,
                std::nullopt)),
            "ok:alice@example.com");
  auto [url2, state2] = *provider_->login_url_with_generated_state();
  spec.assertion_id = "_assert-2";
  spec.in_response_to = spec.confirmation_in_response_to = state2;
  EXPECT_EQ(outcome(provider_->handle_callback(
                "SAMLResponse=" + percent_encode(core::base64::encode(signed_response(spec))), state2)),
            "ok:alice@example.com");
  // Asynchronously alike.
  auto [url3, state3] = *provider_->login_url_with_generated_state();
  spec.assertion_id = "_assert-3";
  spec.in_response_to = spec.confirmation_in_response_to = state3;
  auto rt = *async::Runtime::create({.worker_threads = 1});
  EXPECT_EQ(outcome(rt->block_on(SSOProvider::handle_callback_async(
                provider_, "SAMLResponse=" + percent_encode(core::base64::encode(signed_response(spec))) +
                               "&RelayState=" + state3,
                state3, std::nullopt, std::nullopt))),
            "ok:alice@example.com");
  rt->shutdown();
}

// The state carries its own proof: a tag under the provider's key and an end. Nothing is
// stored, so ten thousand login URLs of anonymous callers leave a real pending login as it
// was.
TEST_F(SamlSpTest, StatesVerifyExpireAndFillNothing) {
  const SamlStateKey key(std::string(32, 'k'));
  const UtcInstant now = utc_now();
  const std::string state = key.issue("_req-1", now);
  EXPECT_TRUE(SamlStateKey::is_issued_form(state));
  EXPECT_TRUE(key.check(state, now).has_value());
  EXPECT_TRUE(key.check(state, now + SamlStateKey::kLifetime - std::chrono::seconds(1)).has_value());
  const auto expired = key.check(state, now + SamlStateKey::kLifetime + std::chrono::seconds(1));
  ASSERT_FALSE(expired.has_value());
  EXPECT_TRUE(expired.error().detail().starts_with("SAML login state has expired (at ")) << expired.error().detail();
  const std::string forged = "SAML login state was not issued by this provider (its tag does not verify); rejecting callback";
  EXPECT_EQ(SamlStateKey(std::string(32, 'o')).check(state, now).error().detail(), forged);
  // A later expiry under the old tag, or a tag cut short, does not verify.
  std::string later = state;
  later[later.find('.') + 1] = static_cast<char>(later[later.find('.') + 1] + 1);
  EXPECT_EQ(key.check(later, now).error().detail(), forged);
  EXPECT_EQ(key.check(state.substr(0, state.size() - 1), now).error().detail(), forged);
  EXPECT_EQ(key.check("_req-1.x.y", now).error().detail(), forged);
  EXPECT_FALSE(SamlStateKey::is_issued_form("_req-1"));
  EXPECT_FALSE(SamlStateKey::is_issued_form("state.with.dots"));

  const auto& p = provider_;
  auto victim = *p->login_url_with_generated_state();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(p->login_url().has_value());
  EXPECT_TRUE(p->saml_handler()->state_key().check(victim.state, utc_now()).has_value());
  EXPECT_EQ(p->saml_handler()->replay_cache().size(), 0u);
}

// The user is who the subject's NameID names: an attribute called nameId, in any case, is
// an attribute and never the user id, whatever the mapping says.
TEST_F(SamlSpTest, TheUserIdIsAlwaysTheNameId) {
  ResponseSpec spec;
  spec.attributes = {{"email", {"mallory@example.com"}},
                     {"nameId", {"victim@example.com"}},
                     {"NameID", {"victim@example.com"}},
                     {"NAMEID", {"victim@example.com"}},
                     {"groups", {"admins"}}};
  spec.name_id = "mallory@example.com";
  for (const char* path : {"nameId", "NameID", "NAMEID", "email"}) {
    SSOConfig config = saml_config(idp_->cert_pem);
    config.attribute_mapping.user_id = path;
    config.attribute_mapping.custom = {{"upper", "NAMEID"}};
    auto p = *SSOProvider::create(config);
    ASSERT_TRUE(p->login_url_with_state("_req-1").has_value());
    auto session = p->handle_callback_with_state(signed_response(spec), "_req-1", std::nullopt);
    ASSERT_TRUE(session.has_value()) << path << ": " << session.error().message();
    EXPECT_EQ(session->user.user_id, "mallory@example.com") << path;
    EXPECT_EQ(session->user.attributes.at("upper"), "victim@example.com") << path;
  }

  SamlAssertion a;
  a.name_id = "subject";
  a.attributes = {{"nameId", {"attribute"}}, {"nameid", {"lower"}}};
  const ClaimsMap claims = saml_assertion_claims(a);
  EXPECT_EQ(claims.at("nameId"), core::json::Json("subject"));
  EXPECT_EQ(claims.at("nameid"), core::json::Json("lower"));

  ResponseSpec anonymous;
  anonymous.name_id = "";
  EXPECT_EQ(fresh(anonymous), "SSO authentication failed: SAML assertion has no Subject NameID; the user cannot be identified");
}

TEST(SamlTextTest, EscapesAndTimes) {
  EXPECT_EQ(xml_escape("a&<>\"'b"), "a&amp;&lt;&gt;&quot;&apos;b");
  EXPECT_EQ(utc_display(*core::parse_rfc3339("2024-01-02T03:04:05.25Z")), "2024-01-02 03:04:05.250 UTC");
  EXPECT_EQ(utc_display(*core::parse_rfc3339("2024-01-02T04:04:05+01:00")), "2024-01-02 03:04:05 UTC");
}

}  // namespace
}  // namespace verided::enterprise::sso
