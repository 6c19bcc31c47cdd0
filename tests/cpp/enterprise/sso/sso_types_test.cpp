// The shared SSO records: configuration checks in their order, protocol names, the CSRF
// state check, claim paths and the mapping of claims to a user.
#include "enterprise/sso/sso_types.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"

namespace verided::enterprise::sso {
namespace {

// A baseline that passes validate() for OIDC. The tests break one setting of it at a time, so a
// reported failure comes from that change and not from the rest. The mapping takes the user id
// path first and the email path second.
SSOConfig oidc_config() {
  SSOConfig c;
  c.provider_name = "okta";
  c.client_id = "client-1";
  c.redirect_uri = "https://app.example/cb";
  c.attribute_mapping = SSOAttributeMapping("sub", "email");
  c.client_secret = "s3cret";
  c.issuer = "https://idp.example";
  c.protocol = SSOProtocol::Oidc;
  return c;
}

// Builds on the OIDC baseline and drops the client secret, which shows that SAML does not ask for
// one. The issuer stays set. The certificate text is just a PEM opening line: validate() accepts
// it, so at this stage the certificate is checked for being non-blank and not parsed.
SSOConfig saml_config() {
  SSOConfig c = oidc_config();
  c.client_secret.reset();
  c.protocol = SSOProtocol::Saml2;
  c.metadata_url = "https://idp.example/sso";
  c.idp_certificate_pem = "-----BEGIN CERTIFICATE-----";
  return c;
}

// Turns success and failure into one string, so a table row can hold either outcome. Error texts
// begin with "SSO", so none of them can be taken for "ok".
std::string detail_of(const Result<void, SSOError>& r) {
  return r ? std::string("ok") : r.error().message();
}

// Each row edits a fresh baseline and compares the whole message. The rows that differ by one step
// mark the limits: a state secret of 31 bytes is refused with its length in the text, and one of
// 32 bytes passes.
TEST(SSOConfigTest, ChecksRunInOrderAndReportTheFirstFailure) {
  struct Case {
    const char* name;
    std::function<void(SSOConfig&)> change;
    bool saml;
    std::string outcome;
  };
  const std::string https = "SSO configuration error: redirect_uri must use HTTPS (or http://localhost for development): ";
  const std::vector<Case> cases = {
      {"valid oidc", [](SSOConfig&) {}, false, "ok"},
      {"valid saml", [](SSOConfig&) {}, true, "ok"},
      {"empty client id before missing secret",
       [](SSOConfig& c) {
         // Two faults at once. The client id message must win, which pins the order of the checks;
         // with one fault alone the order could change unnoticed.
         c.client_id.clear();
         c.client_secret.reset();
       },
       false, "SSO configuration error: client_id must not be empty"},
      {"provider name", [](SSOConfig& c) { c.provider_name.clear(); }, false,
       "SSO configuration error: provider_name must not be empty"},
      {"redirect empty", [](SSOConfig& c) { c.redirect_uri.clear(); }, false,
       "SSO configuration error: redirect_uri must not be empty"},
      {"user id path", [](SSOConfig& c) { c.attribute_mapping.user_id.clear(); }, false,
       "SSO configuration error: attribute_mapping.user_id must not be empty"},
      {"email path", [](SSOConfig& c) { c.attribute_mapping.email.clear(); }, false,
       "SSO configuration error: attribute_mapping.email must not be empty"},
      {"no secret", [](SSOConfig& c) { c.client_secret.reset(); }, false,
       "SSO configuration error: client_secret is required for OIDC protocol"},
      {"empty secret passes", [](SSOConfig& c) { c.client_secret = ""; }, false, "ok"},
      // Without an issuer no ID token's `iss` could be compared.
      {"no issuer", [](SSOConfig& c) { c.issuer.reset(); }, false,
       "SSO configuration error: issuer is required for OIDC protocol"},
      {"empty issuer", [](SSOConfig& c) { c.issuer = ""; }, false,
       "SSO configuration error: issuer is required for OIDC protocol"},
      {"a SAML provider may leave the issuer out", [](SSOConfig& c) { c.issuer.reset(); }, true, "ok"},
      {"no metadata url", [](SSOConfig& c) { c.metadata_url.reset(); }, true,
       "SSO configuration error: metadata_url is required for SAML2 protocol"},
      {"empty metadata url passes", [](SSOConfig& c) { c.metadata_url = ""; }, true, "ok"},
      {"blank certificate", [](SSOConfig& c) { c.idp_certificate_pem = " \n\t\r\n "; }, true,
       "SSO configuration error: idp_certificate_pem is required for SAML2 protocol (XML-DSig trust anchor)"},
      {"short state secret", [](SSOConfig& c) { c.saml_state_secret = std::string(31, 'k'); }, true,
       "SSO configuration error: saml_state_secret must be at least 32 bytes (got 31)"},
      {"state secret of 32 bytes", [](SSOConfig& c) { c.saml_state_secret = std::string(32, 'k'); }, true, "ok"},
      {"no logins per subject", [](SSOConfig& c) { c.saml_replay_per_subject = 0; }, true,
       "SSO configuration error: saml_replay_per_subject must be at least 1"},
      // One subject allowed the whole store could fill it for everyone.
      {"a subject's share is the whole store",
       [](SSOConfig& c) {
         // Equal values are the edge: the capacity must be strictly larger than one subject's
         // share, so 8 against 8 fails, and both numbers appear in the message.
         c.saml_replay_capacity = 8;
         c.saml_replay_per_subject = 8;
       },
       true, "SSO configuration error: saml_replay_capacity (8) must be larger than saml_replay_per_subject (8)"},
      {"replay settings are SAML's", [](SSOConfig& c) { c.saml_replay_per_subject = 0; }, false, "ok"},
      {"localhost with port and path", [](SSOConfig& c) { c.redirect_uri = "http://localhost:8080/cb"; }, false, "ok"},
      {"http elsewhere", [](SSOConfig& c) { c.redirect_uri = "http://app.example/cb"; }, false,
       https + "http://app.example/cb"},
      {"upper-case scheme", [](SSOConfig& c) { c.redirect_uri = "HTTPS://app.example/cb"; }, false,
       https + "HTTPS://app.example/cb"},
      {"localhost as a label prefix", [](SSOConfig& c) { c.redirect_uri = "http://localhost.attacker.example/cb"; },
       false, https + "http://localhost.attacker.example/cb"},
      {"localhost as user info", [](SSOConfig& c) { c.redirect_uri = "http://localhost@attacker.example/"; }, false,
       https + "http://localhost@attacker.example/"},
      {"unparsable https", [](SSOConfig& c) { c.redirect_uri = "https://"; }, false, https + "https://"},
  };
  for (const Case& c : cases) {
    // The configuration is built inside the loop, so a change made by one row cannot leak into the
    // next.
    SSOConfig config = c.saml ? saml_config() : oidc_config();
    c.change(config);
    EXPECT_EQ(detail_of(config.validate()), c.outcome) << c.name;
  }
}

// Letter case is ignored, but punctuation is not: "OpenID_Connect" and "OPENIDCONNECT" are
// accepted, while the hyphen in "OpenID-Connect" makes it an unknown name.
TEST(SSOConfigTest, ProtocolNames) {
  for (const char* name : {"saml", "SAML2", "Saml"}) EXPECT_EQ(parse_protocol(name), SSOProtocol::Saml2) << name;
  for (const char* name : {"oidc", "OpenID_Connect", "OPENIDCONNECT"}) EXPECT_EQ(parse_protocol(name), SSOProtocol::Oidc);
  auto bad = parse_protocol("OpenID-Connect");
  ASSERT_FALSE(bad.has_value());
  // The message quotes the name after lower-casing, so "OpenID-Connect" comes back as
  // "openid-connect".
  EXPECT_EQ(bad.error().message(),
            "SSO configuration error: unknown SSO protocol: openid-connect (expected 'saml2', 'saml', 'oidc', or "
            "'openid_connect')");
  // Writing a protocol gives one fixed spelling whatever alias was read, and parse_protocol
  // accepts both spellings again.
  EXPECT_EQ(protocol_text(SSOProtocol::Saml2), "saml2");
  EXPECT_EQ(protocol_text(SSOProtocol::Oidc), "oidc");
}

// A state that is absent, is not a string or sits in a non-object document counts as missing. A
// string that differs is a mismatch, whether it is shorter ("abc12") or differs in its last
// character ("abc124"). An empty expected state is refused outright, since otherwise an empty
// returned state would equal it.
TEST(CallbackStateTest, StateIsComparedExactly) {
  const std::string missing = "SSO authentication failed: callback is missing 'state'; CSRF validation cannot proceed";
  const std::string mismatch =
      "SSO authentication failed: OIDC state mismatch: returned state does not match expected (possible CSRF); "
      "rejecting callback";
  struct Case {
    std::string data;
    std::string expected;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {R"({"state":"abc123"})", "abc123", "ok"},
      {"{}", "abc123", missing},
      {"[1]", "abc123", missing},
      {R"({"state":7})", "abc123", missing},
      {R"({"state":"abc12"})", "abc123", mismatch},
      {R"({"state":"abc124"})", "abc123", mismatch},
      {R"({"state":"x"})", "", "SSO authentication failed: expected state is empty; cannot validate CSRF state"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail_of(validate_callback_state(c.data, c.expected)), c.outcome) << c.data;
  auto invalid = validate_callback_state("{nope", "abc");
  ASSERT_FALSE(invalid.has_value());
  // Just the start of the message is compared, because the text after it is the JSON parser's own
  // description of the error.
  EXPECT_TRUE(invalid.error().message().starts_with(
      "SSO authentication failed: failed to parse callback data as JSON for state validation: "));
  EXPECT_EQ(invalid.error().kind(), SSOError::Kind::Authentication);
}

// Builds the claims a provider would send from JSON text. The text must be a valid JSON object, as
// the result is used right after the check; EXPECT is used because ASSERT macros need a function
// that returns void.
ClaimsMap claims(std::string_view json_text) {
  auto doc = core::json::parse(json_text);
  EXPECT_TRUE(doc.has_value());
  ClaimsMap out;
  for (const auto& [k, v] : doc->as_object()) out.emplace(k, v);
  return out;
}

// Dots in a path step into nested objects: "o.p.q" goes through "o" and "p" and reads "deep".
// Numbers and booleans become text, whereas null, arrays and objects are errors.
TEST(ClaimPathTest, PathsAndTextForms) {
  const ClaimsMap c = claims(R"({"s":"x","n":42,"f":1.5,"b":true,"z":null,"a":[1],"o":{"p":{"q":"deep"},"arr":[{"r":1}]}})");
  struct Case {
    const char* path;
    std::string outcome;
  };
  // The error wording depends on where the walk stops. An absent first segment gives "claim not
  // found", and an absent later one names both the segment and the full path. For "o.arr.r" the
  // message names the first segment, "o", together with the type that blocked the walk, an array.
  const std::vector<Case> cases = {
      {"s", "x"},
      {"n", "42"},
      {"f", "1.5"},
      {"b", "true"},
      {"o.p.q", "deep"},
      {"z", "error: claim value is null"},
      {"a", "error: expected string, got array"},
      {"o", "error: expected string, got object"},
      {"missing", "error: claim not found: missing"},
      {"", "error: claim not found: "},
      {"s.x", "error: expected object at 's' but got string"},
      {"o.arr.r", "error: expected object at 'o' but got array"},
      {"o.p.nope", "error: nested claim not found: nope in path o.p.nope"},
  };
  for (const Case& k : cases) {
    // The prefix keeps an error apart from a claim whose own text happens to read the same.
    auto r = claim_as_string(c, k.path);
    EXPECT_EQ(r ? *r : "error: " + r.error(), k.outcome) << k.path;
  }
}

TEST(UserMapperTest, RequiredFieldsFailOptionalOnesDegrade) {
  SSOAttributeMapping mapping("sub", "mail");
  // The claims below hold "profile" as a plain string, so this path cannot be followed. The name
  // is optional and stays empty, and the mapping still succeeds.
  mapping.name = "profile.name";
  mapping.roles = "roles";
  mapping.custom = {{"dept", "org.dept"}, {"missing", "nope"}, {"flag", "admin"}};
  // A roles string is split at commas, trimmed, and stripped of empty pieces: "admin, ops,,"
  // yields "admin" and "ops". The number 42 and the boolean true become text even for the required
  // fields.
  auto user = UserMapper("okta", mapping)
                  .map(claims(R"({"sub":42,"mail":true,"roles":"admin, ops,,",
                                  "org":{"dept":"eng"},"admin":false,"profile":"flat"})"));
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->user_id, "42");
  EXPECT_EQ(user->email, "true");
  EXPECT_FALSE(user->name.has_value());
  EXPECT_EQ(user->roles, (std::vector<std::string>{"admin", "ops"}));
  EXPECT_EQ(user->provider, "okta");
  // A custom attribute whose path finds nothing is left out instead of being stored empty, so
  // "missing" has no entry. A false claim is still a value and is kept as "false".
  EXPECT_EQ(user->attributes, (std::map<std::string, std::string>{{"dept", "eng"}, {"flag", "false"}}));

  // Roles may also arrive as an array. An element that is not a string, here 3, is skipped and
  // does not fail the login.
  auto array_roles = UserMapper("okta", mapping).map(claims(R"({"sub":"u","mail":"m","roles":["a",3,"b"]})"));
  ASSERT_TRUE(array_roles.has_value());
  EXPECT_EQ(array_roles->roles, (std::vector<std::string>{"a", "b"}));

  // The message names both the claim path and the user field it was meant for, which tells an
  // administrator which mapping entry to look at.
  auto no_sub = UserMapper("okta", mapping).map(claims(R"({"mail":"m"})"));
  ASSERT_FALSE(no_sub.has_value());
  EXPECT_EQ(no_sub.error().kind(), SSOError::Kind::AttributeMapping);
  EXPECT_EQ(no_sub.error().message(), "SSO attribute mapping error: required claim 'sub' (user_id): claim not found: sub");
  // A required claim that is present but null fails just as an absent one does, with its own
  // reason.
  auto no_mail = UserMapper("okta", mapping).map(claims(R"({"sub":"u","mail":null})"));
  ASSERT_FALSE(no_mail.has_value());
  EXPECT_EQ(no_mail.error().message(), "SSO attribute mapping error: required claim 'mail' (email): claim value is null");
}

}  // namespace
}  // namespace verided::enterprise::sso
