// Test support: SAML responses as an identity provider writes them, with an enveloped
// signature template that xmlsec1 fills in, and their times relative to now.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/time.hpp"

namespace verided::testing::idp {

// The clock is cut to whole seconds before the offset is added, and a negative offset gives a time
// in the past. With -60 at 12:05:30.7 the result stands for 12:04:30.
inline std::string rfc3339_from_now(long seconds) {
  const auto t = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) +
                 std::chrono::seconds(seconds);
  return core::utc_rfc3339(t);
}

// These identifiers go verbatim into the Algorithm attributes of the template. The signature
// method has to suit the key that signs: the RSA one for an RSA key, the ECDSA one for an elliptic
// curve key.
inline constexpr const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline constexpr const char* kEcdsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256";
// SHA-256 as a digest is defined in the XML Encryption namespace, so its prefix differs from that
// of the two signature methods.
inline constexpr const char* kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";

// What one response says, with defaults that agree with each other, so that a test changes only
// the field it is about. The time defaults are computed when a spec is constructed, not when it is
// rendered, so a spec kept for long ages. An optional without a value leaves its attribute or
// element out, while an empty string still writes it, empty. Values are pasted into the markup
// unescaped: a "&" or "<" in one must already be written as an entity.
struct ResponseSpec {
  std::string response_id = "_resp-1";
  std::string assertion_id = "_assert-1";
  std::string reference_uri;  // empty: "#" + assertion_id
  std::string issuer = "https://idp.example/";
  std::string name_id = "alice@example.com";
  // Without a value the first AudienceRestriction is left out, but the Conditions element stays.
  std::optional<std::string> audience = "https://sp.example/";
  std::optional<std::string> not_before = rfc3339_from_now(-60);
  std::optional<std::string> not_on_or_after = rfc3339_from_now(300);
  // Dates the assertion only; the response element takes its own IssueInstant at rendering.
  std::optional<std::string> issue_instant = rfc3339_from_now(0);
  std::optional<std::string> destination = "https://sp.example/acs";
  std::optional<std::string> recipient = "https://sp.example/acs";
  // Separate from not_on_or_after, which goes on Conditions, so either limit can expire while the
  // other still holds.
  std::optional<std::string> confirmation_not_on_or_after = rfc3339_from_now(300);
  // The request answered, on the response and on the subject confirmation.
  std::optional<std::string> in_response_to = "_req-1";
  std::optional<std::string> confirmation_in_response_to = "_req-1";
  // false: the SubjectConfirmation has no SubjectConfirmationData at all.
  bool confirmation_data = true;
  // The top-level status code; none: no samlp:Status at all.
  std::optional<std::string> status = "urn:oasis:names:tc:SAML:2.0:status:Success";
  // When false, not_before, not_on_or_after, audience and more_restrictions have no effect, since
  // they are all written inside Conditions.
  bool conditions = true;
  // Further AudienceRestriction elements, one audience each, after the first.
  std::vector<std::string> more_restrictions;
  std::string session_index = "_session-7";
  // Each pair becomes one Attribute with an AttributeValue per string, so "groups" above yields
  // two values; an empty list yields an Attribute with none.
  std::vector<std::pair<std::string, std::vector<std::string>>> attributes = {
      {"email", {"alice@example.com"}}, {"groups", {"admins", "ops"}}};
  std::string signature_method = kRsaSha256;
  std::string digest_method = kSha256;
  std::string extra_in_assertion;  // markup placed after the subject
  std::string extra_in_response;   // markup placed after the assertion
};

// DigestValue and SignatureValue are left empty for the signing tool to fill. Canonicalization
// keeps whitespace between elements, so the line breaks and indentation inside SignedInfo are part
// of what is signed and must not be reformatted afterwards.
inline std::string signature_template(const ResponseSpec& s) {
  // With the defaults this gives "#_assert-1". A reference_uri that is set is used as it stands,
  // so it needs its own "#".
  const std::string uri = s.reference_uri.empty() ? "#" + s.assertion_id : s.reference_uri;
  return "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">\n"
         "      <ds:SignedInfo>\n"
         "        <ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>\n"
         "        <ds:SignatureMethod Algorithm=\"" + s.signature_method + "\"/>\n"
         "        <ds:Reference URI=\"" + uri + "\">\n"
         "          <ds:Transforms>\n"
         "            <ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>\n"
         "            <ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>\n"
         "          </ds:Transforms>\n"
         "          <ds:DigestMethod Algorithm=\"" + s.digest_method + "\"/>\n"
         "          <ds:DigestValue></ds:DigestValue>\n"
         "        </ds:Reference>\n"
         "      </ds:SignedInfo>\n"
         "      <ds:SignatureValue></ds:SignatureValue>\n"
         "    </ds:Signature>";
}

// The leading space lets calls be chained straight after an element name or another attribute;
// without a value nothing is added, not even the space.
inline std::string attr(const char* name, const std::optional<std::string>& v) {
  return v ? std::string(" ") + name + "=\"" + *v + "\"" : std::string();
}

// The assertion element (with the signature template as its second child).
inline std::string assertion_xml(const ResponseSpec& s) {
  // Issuer, Signature, Subject is the order the SAML schema demands. The saml prefix is declared
  // on the assertion itself, so the element does not depend on its parent for it.
  std::string a = "<saml:Assertion xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\" ID=\"" + s.assertion_id +
                  "\" Version=\"2.0\"" + attr("IssueInstant", s.issue_instant) + ">\n"
                  "    <saml:Issuer>" + s.issuer + "</saml:Issuer>\n    " + signature_template(s) + "\n"
                  "    <saml:Subject>\n"
                  "      <saml:NameID Format=\"urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress\">" + s.name_id +
                  "</saml:NameID>\n"
                  "      <saml:SubjectConfirmation Method=\"urn:oasis:names:tc:SAML:2.0:cm:bearer\">\n" +
                  (s.confirmation_data ? "        <saml:SubjectConfirmationData" + attr("Recipient", s.recipient) +
                                             attr("NotOnOrAfter", s.confirmation_not_on_or_after) +
                                             attr("InResponseTo", s.confirmation_in_response_to) + "/>\n"
                                       : std::string()) +
                  "      </saml:SubjectConfirmation>\n"
                  "    </saml:Subject>\n" + s.extra_in_assertion;
  if (s.conditions) {
    // Either time bound can be missing on its own; with both missing the element has no
    // attributes.
    a += "    <saml:Conditions" + attr("NotBefore", s.not_before) + attr("NotOnOrAfter", s.not_on_or_after) + ">\n";
    if (s.audience)
      a += "      <saml:AudienceRestriction><saml:Audience>" + *s.audience + "</saml:Audience></saml:AudienceRestriction>\n";
    // Separate restrictions must all be met, whereas several audiences inside one restriction are
    // alternatives. That is why each entry gets an element of its own.
    for (const auto& audience : s.more_restrictions)
      a += "      <saml:AudienceRestriction><saml:Audience>" + audience + "</saml:Audience></saml:AudienceRestriction>\n";
    a += "    </saml:Conditions>\n";
  }
  // AuthnInstant is a fixed date, unlike the other times, and does not move with the clock.
  a += "    <saml:AuthnStatement AuthnInstant=\"2024-01-01T00:00:00Z\" SessionIndex=\"" + s.session_index + "\"/>\n"
       "    <saml:AttributeStatement>\n";
  for (const auto& [name, values] : s.attributes) {
    a += "      <saml:Attribute Name=\"" + name + "\">";
    for (const auto& v : values) a += "<saml:AttributeValue>" + v + "</saml:AttributeValue>";
    a += "</saml:Attribute>\n";
  }
  a += "    </saml:AttributeStatement>\n  </saml:Assertion>";
  return a;
}

// By default the signature refers to the assertion, so the attributes of the response, its Issuer,
// its Status and extra_in_response lie outside what is signed. The XML declaration must stay at
// the very start of the text, with nothing before it.
inline std::string response_xml(const ResponseSpec& s) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\" ID=\"" + s.response_id +
         "\" Version=\"2.0\" IssueInstant=\"" + rfc3339_from_now(0) + "\"" + attr("Destination", s.destination) +
         attr("InResponseTo", s.in_response_to) + ">\n"
         "  <saml:Issuer xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\">" + s.issuer + "</saml:Issuer>\n" +
         (s.status ? "  <samlp:Status><samlp:StatusCode Value=\"" + *s.status + "\"/></samlp:Status>\n  " : "  ") +
         assertion_xml(s) + "\n" + s.extra_in_response + "</samlp:Response>\n";
}

}  // namespace verided::testing::idp
