// The enveloped-signature verifier against responses signed at test time by xmlsec1 with
// certificates made per run, a table of hostile documents, and the cross-check that
// xmlsec1 accepts what our canonical form signs.
#include "enterprise/saml_verify/saml_verifier.hpp"

#include <gtest/gtest.h>

#include <string>

#include <openssl/evp.h>

#include "core/base64.hpp"
#include "enterprise/saml_verify/xml_tree.hpp"
#include "support/idp_keys.hpp"
#include "support/saml_documents.hpp"

namespace verided::enterprise::saml_verify {
namespace {

using testing::idp::Identity;
using testing::idp::ResponseSpec;

using Kind = SamlVerifyError::Kind;

// The five identities are made once for the suite and shared through static pointers. A typical
// test renders a ResponseSpec to XML, has xmlsec1 sign it, perhaps edits the signed text, and
// passes it to verify_saml_response with one identity's certificate. Edits come after signing, so
// a broken digest or signature results from the edit alone.
class SamlVerifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rsa_ = new Identity(testing::idp::make_identity("RSA"));
    other_ = new Identity(testing::idp::make_identity("RSA"));
    ec_ = new Identity(testing::idp::make_identity("P-256"));
    // Both validity bounds lie in the past here and both in the future for the next identity.
    // Their keys still sign correctly, so a refusal under their own certificates can only come
    // from the validity period.
    expired_ = new Identity(testing::idp::make_identity("RSA", -7200, -3600));
    future_ = new Identity(testing::idp::make_identity("RSA", 3600, 7200));
  }
  static void TearDownTestSuite() {
    delete rsa_;
    delete other_;
    delete ec_;
    delete expired_;
    delete future_;
  }
  // response_xml renders the spec with an unfilled signature template inside the assertion, and
  // xmlsec_sign fills in the digest and signature value. Cases that must be refused before any
  // digest is compared use response_xml directly and skip the signing.
  static std::string signed_response(const ResponseSpec& spec, const Identity& id) {
    return testing::idp::xmlsec_sign(testing::idp::response_xml(spec), id);
  }
  // Returns a value, so it can't use the ASSERT macros, which need a void function. If the
  // document is wrongly accepted, EXPECT_FALSE records the failure and a placeholder error is
  // returned, so the caller's comparison still has something to read instead of calling error() on
  // a success.
  static SamlVerifyError failure(const std::string& doc, const std::string& pem) {
    auto r = verify_saml_response(doc, pem);
    EXPECT_FALSE(r.has_value());
    return r ? SamlVerifyError(Kind::MalformedXml, "accepted") : r.error();
  }

  static inline Identity* rsa_ = nullptr;
  static inline Identity* other_ = nullptr;
  static inline Identity* ec_ = nullptr;
  static inline Identity* expired_ = nullptr;
  static inline Identity* future_ = nullptr;
};

TEST_F(SamlVerifierTest, AcceptsSignedResponsesAndReturnsTheAssertionFields) {
  const ResponseSpec spec;
  const std::string doc = signed_response(spec, *rsa_);
  // xmlsec1 has to accept its own output first. If this assertion fails, the signing helper is at
  // fault and not the verifier under test.
  ASSERT_TRUE(testing::idp::xmlsec_verify(doc, *rsa_));
  // The certificate is padded with spaces and newlines to show that white space around the PEM
  // block is tolerated, as when it was pasted into a configuration field.
  auto fields = verify_saml_response(doc, "\n  " + rsa_->cert_pem + "  \n");
  // The streamed text is evaluated only when the check fails, so error() is not called on a result
  // that holds a value. The same idiom is used throughout these tests.
  ASSERT_TRUE(fields.has_value()) << fields.error().message();
  EXPECT_EQ(fields->id, "_assert-1");
  EXPECT_EQ(fields->issuer, "https://idp.example/");
  EXPECT_EQ(fields->name_id, "alice@example.com");
  EXPECT_EQ(fields->name_id_format, "urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress");
  EXPECT_EQ(fields->audiences, std::vector<std::string>{"https://sp.example/"});
  EXPECT_EQ(fields->not_before, spec.not_before);
  EXPECT_EQ(fields->not_on_or_after, spec.not_on_or_after);
  EXPECT_EQ(fields->issue_instant, spec.issue_instant);
  EXPECT_EQ(fields->session_index, "_session-7");
  EXPECT_EQ(fields->attributes.at("groups"), (std::vector<std::string>{"admins", "ops"}));
  EXPECT_EQ(fields->response_destination, "https://sp.example/acs");
  // An ASSERT and not an EXPECT, because the next two lines index element 0 and would read past
  // the end of an empty list.
  ASSERT_EQ(fields->confirmations.size(), 1u);
  EXPECT_EQ(fields->confirmations[0].recipient, "https://sp.example/acs");
  EXPECT_EQ(fields->confirmations[0].in_response_to, "_req-1");
  EXPECT_TRUE(fields->in_response);
  EXPECT_EQ(fields->response_in_response_to, "_req-1");
  EXPECT_EQ(fields->response_status, "urn:oasis:names:tc:SAML:2.0:status:Success");
  // Only the assertion is signed here, so nothing of the response is signed data.
  EXPECT_FALSE(fields->response_signed);
  EXPECT_TRUE(fields->has_conditions);
  // The outer list has one entry for a restriction element and the inner list holds its audiences,
  // while the audiences field above is flat. The grouping matters because audiences within one
  // restriction are alternatives, whereas several restrictions must all be met.
  EXPECT_EQ(fields->audience_restrictions, (std::vector<std::vector<std::string>>{{"https://sp.example/"}}));

  // Only the response's own status code is read, not one nested in it; a bare assertion
  // has no response fields.
  ResponseSpec nested;
  // The status text is pasted unescaped into a quoted attribute, so this value closes the quote,
  // nests a Success code inside the Responder one and closes the outer element. The trailing
  // StatusMessage with its open quote swallows the rest of the template's own tag and keeps the
  // XML well formed.
  nested.status = "urn:oasis:names:tc:SAML:2.0:status:Responder\"><samlp:StatusCode "
                  "Value=\"urn:oasis:names:tc:SAML:2.0:status:Success\"/></samlp:StatusCode><samlp:StatusMessage x=\"";
  nested.conditions = false;
  auto nested_fields = verify_saml_response(signed_response(nested, *rsa_), rsa_->cert_pem);
  ASSERT_TRUE(nested_fields.has_value()) << nested_fields.error().message();
  // The outer code must win. Reading the nested Success instead would turn a response that reports
  // a failure into one that reports a success.
  EXPECT_EQ(nested_fields->response_status, "urn:oasis:names:tc:SAML:2.0:status:Responder");
  EXPECT_FALSE(nested_fields->has_conditions);
  // A signature element the response carries but that does not verify over it leaves the
  // response unsigned, and the assertion still decides.
  ResponseSpec decorated;
  // The right-hand side is rendered before the assignment, so the template is built from a spec
  // whose extra_in_response is still unset and does not contain itself.
  decorated.extra_in_response = testing::idp::signature_template(decorated);
  auto decorated_fields = verify_saml_response(signed_response(decorated, *rsa_), rsa_->cert_pem);
  ASSERT_TRUE(decorated_fields.has_value()) << decorated_fields.error().message();
  EXPECT_FALSE(decorated_fields->response_signed);
  // Here the signed assertion is the document element with no response around it, which is
  // accepted as well. The status is then an absent optional and not an empty string, so a caller
  // can tell "no response" from "no status text".
  auto bare = verify_saml_response(testing::idp::xmlsec_sign(testing::idp::assertion_xml(spec), *rsa_), rsa_->cert_pem);
  ASSERT_TRUE(bare.has_value()) << bare.error().message();
  EXPECT_FALSE(bare->in_response);
  EXPECT_FALSE(bare->response_status.has_value());

  ResponseSpec ec_spec;
  // The signature method has to name ECDSA to suit the P-256 key. The spec's default works with
  // the RSA identities used elsewhere.
  ec_spec.signature_method = testing::idp::kEcdsaSha256;
  auto ec_fields = verify_saml_response(signed_response(ec_spec, *ec_), ec_->cert_pem);
  EXPECT_TRUE(ec_fields.has_value()) << ec_fields.error().message();
}

TEST_F(SamlVerifierTest, RepeatedAttributeNamesAppendAndElementValuesAreEmpty) {
  ResponseSpec spec;
  // Two attributes share the name "role", and their values are joined in document order under one
  // key. The value of "blank" holds only a child element; as only direct text counts, it yields
  // one empty string, and the entry is kept and not dropped.
  spec.attributes = {{"role", {"a"}}, {"role", {"b"}}, {"blank", {"<saml:Nested>x</saml:Nested>"}}};
  auto fields = verify_saml_response(signed_response(spec, *rsa_), rsa_->cert_pem);
  ASSERT_TRUE(fields.has_value()) << fields.error().message();
  EXPECT_EQ(fields->attributes.at("role"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fields->attributes.at("blank"), std::vector<std::string>{""});
}

TEST_F(SamlVerifierTest, TamperingCertificatesAndKeys) {
  const std::string doc = signed_response(ResponseSpec{}, *rsa_);
  std::string tampered = doc;
  // The replacement has the same length and leaves the XML well formed, so the document gets
  // through parsing and fails only where the assertion's digest is recomputed.
  tampered.replace(tampered.find("admins"), 6, "admint");
  EXPECT_EQ(failure(tampered, rsa_->cert_pem).kind(), Kind::DigestMismatch);
  std::string spaced = doc;
  // One space between two child elements is enough. Canonicalization keeps white space in element
  // content, so the space becomes part of the digested bytes.
  spaced.insert(spaced.find("<saml:Subject>"), " ");
  EXPECT_EQ(failure(spaced, rsa_->cert_pem).kind(), Kind::DigestMismatch);
  // Outside the assertion nothing is signed, and nothing there is used.
  std::string status = doc;
  status.replace(status.find("status:Success"), 14, "status:Requester");
  EXPECT_TRUE(verify_saml_response(status, rsa_->cert_pem).has_value());

  // The document is intact, so its digest matches and the check goes on to the signature, where
  // another RSA key fails. With the EC certificate below even the key type is wrong, and that is
  // reported as the same kind of failure.
  EXPECT_EQ(failure(doc, other_->cert_pem).message(), "signature verification failed");
  EXPECT_EQ(failure(doc, ec_->cert_pem).kind(), Kind::SignatureInvalid);
  EXPECT_EQ(failure(signed_response(ResponseSpec{}, *expired_), expired_->cert_pem).message(),
            "IdP certificate is expired or not yet valid");
  EXPECT_EQ(failure(signed_response(ResponseSpec{}, *future_), future_->cert_pem).kind(), Kind::CertificateValidity);
  // The digest is checked before the certificate.
  std::string expired_tampered = signed_response(ResponseSpec{}, *expired_);
  // This document is wrong in two ways, edited and signed under an expired certificate. The
  // reported kind shows which check ran first.
  expired_tampered.replace(expired_tampered.find("admins"), 6, "admint");
  EXPECT_EQ(failure(expired_tampered, expired_->cert_pem).kind(), Kind::DigestMismatch);
  // The PEM markers are in place but the body is no certificate, which gives a parse failure and
  // not the "no IdP certificate configured" message tested below.
  EXPECT_EQ(failure(doc, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n").kind(),
            Kind::CertificateParse);
  // Both inputs are unusable, and the message shows that the certificate is looked at before the
  // XML. A certificate setting made only of white space counts as not configured.
  EXPECT_EQ(failure("<not xml", " \n\t ").message(), "no IdP certificate configured; SAML signature cannot be verified");
}

// XML signatures carry an ECDSA value as the two integers r and s side by side at fixed width,
// whereas OpenSSL works with DER. The test rewrites a valid signature as DER with the same
// numbers, so only the encoding can be the reason for the refusal.
TEST_F(SamlVerifierTest, EcdsaSignatureInDerFormIsRefused) {
  ResponseSpec spec;
  spec.signature_method = testing::idp::kEcdsaSha256;
  std::string doc = signed_response(spec, *ec_);
  // 19 is the length of the opening tag, so open points at the first character of the base64 text
  // and close at the character after it.
  const std::size_t open = doc.find("<ds:SignatureValue>") + 19;
  const std::size_t close = doc.find("</ds:SignatureValue>");
  // The base64 text may be broken over several lines, hence the decoder that tolerates white
  // space.
  auto raw = decode_white_spaced_base64(doc.substr(open, close - open));
  ASSERT_TRUE(raw.has_value());
  // 32 is the byte width of r and of s on P-256, so the raw signature is 64 bytes long.
  auto der = crypto::jws::ecdsa_raw_to_der(*raw, 32);
  ASSERT_TRUE(der.has_value());
  // Replacing the value does not disturb the digest, because the enveloped-signature transform
  // leaves the whole Signature element out of the digested assertion. The check therefore reaches
  // the signature step.
  doc.replace(open, close - open, core::base64::encode(*der));
  EXPECT_EQ(failure(doc, ec_->cert_pem).kind(), Kind::SignatureInvalid);
}

TEST_F(SamlVerifierTest, SizeLimitIsCheckedBeforeParsing) {
  std::string doc = signed_response(ResponseSpec{}, *rsa_);
  // Guards the subtraction below: the sizes are unsigned, so a document over the limit would wrap
  // around to a huge padding length.
  ASSERT_LT(doc.size(), kMaxSamlDocumentBytes);
  // Pads the document to exactly the limit, which is still accepted. The spaces follow the
  // document element, outside the signed assertion, so the signature stays valid. One more space
  // makes 1048577 bytes and is refused.
  doc.append(kMaxSamlDocumentBytes - doc.size(), ' ');
  EXPECT_TRUE(verify_saml_response(doc, rsa_->cert_pem).has_value());
  doc += ' ';
  EXPECT_EQ(failure(doc, rsa_->cert_pem).message(), "SAML payload too large: 1048577 bytes exceeds the 1048576-byte limit");
}

TEST_F(SamlVerifierTest, HostileDocumentsAreRefusedWithoutReadingAnything) {
  testing::idp::ScratchDir dir;
  // The external-entity case below points at this file. The loop then checks that its content
  // shows up in no error message.
  const std::string secret_file = dir.write("secret.txt", "TOP-SECRET-MARKER");
  const std::string signed_doc = signed_response(ResponseSpec{}, *rsa_);
  const std::string assertion_start = "<saml:Assertion";
  // The signed assertion wrapped inside an extension, a forged one in its place.
  ResponseSpec forged;
  forged.assertion_id = "_forged";
  forged.name_id = "mallory@example.com";
  std::string wrapped = signed_doc;
  // 17 is the length of the closing tag, so a1 lies just past the assertion and original holds it
  // whole, including its valid signature.
  const std::size_t a0 = wrapped.find(assertion_start), a1 = wrapped.find("</saml:Assertion>") + 17;
  const std::string original = wrapped.substr(a0, a1 - a0);
  // The forged assertion takes the original's place and the original moves into an Extensions
  // element. Code that found the signed element by its ID but read the first assertion would log
  // in the forged user. Assertions are counted at any depth, so this document has two and is
  // refused.
  wrapped.replace(a0, a1 - a0,
                  testing::idp::assertion_xml(forged) + "<samlp:Extensions>" + original + "</samlp:Extensions>");
  // The signature moved out of the assertion into the response.
  std::string moved = signed_doc;
  // The first match is the Signature element itself, since it opens before its children such as
  // SignatureMethod. The closing search includes the ">", so it can't stop at the end of
  // SignatureValue. 15 is that closing tag's length.
  const std::size_t s0 = moved.find("<ds:Signature"), s1 = moved.find("</ds:Signature>") + 15;
  const std::string sig = moved.substr(s0, s1 - s0);
  moved.erase(s0, s1 - s0);
  moved.insert(moved.find("<samlp:Status>"), sig);
  // The signature nested one level down inside the assertion.
  std::string grandchild = signed_doc;
  // grandchild is a fresh copy of the signed document, so the signature starts at the same place
  // and has the same length as the text cut out above.
  grandchild.erase(grandchild.find("<ds:Signature"), sig.size());
  grandchild.insert(grandchild.find("<saml:Subject>"), "<saml:Advice>" + sig + "</saml:Advice>");

  // The algorithm and reference variants are never signed. Each is refused for what its SignedInfo
  // says, before a digest is compared, so an unfilled template is enough.
  ResponseSpec sha1;
  sha1.digest_method = "http://www.w3.org/2000/09/xmldsig#sha1";
  ResponseSpec rsa_sha1;
  rsa_sha1.signature_method = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
  ResponseSpec to_response;
  to_response.reference_uri = "#_resp-1";
  ResponseSpec empty_uri;
  empty_uri.reference_uri = "";
  std::string empty_uri_doc = testing::idp::response_xml(empty_uri);
  // 16 is the length of the replaced attribute text. The edit relies on the rendered template
  // still naming the assertion's ID; if the text were not found, replace would throw instead of
  // testing the wrong document.
  empty_uri_doc.replace(empty_uri_doc.find("URI=\"#_assert-1\""), 16, "URI=\"\"");
  std::string two_refs = testing::idp::response_xml(ResponseSpec{});
  const std::size_t r0 = two_refs.find("<ds:Reference"), r1 = two_refs.find("</ds:Reference>") + 15;
  // Puts a second copy of the Reference directly behind the first. The copies are identical, so
  // the count alone must lead to the refusal.
  two_refs.insert(r1, two_refs.substr(r0, r1 - r0));
  std::string inclusive = testing::idp::response_xml(ResponseSpec{});
  const std::string exc_method = "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>";
  // Only the method used for SignedInfo is swapped for the inclusive one. The transform inside the
  // Reference keeps the exclusive algorithm, so the error has to name CanonicalizationMethod.
  inclusive.replace(inclusive.find(exc_method), exc_method.size(),
                    "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>");

  std::string deep = "<samlp:Response xmlns:samlp='urn:oasis:names:tc:SAML:2.0:protocol'>";
  // The Response is depth 1 and the hundred elements bring it to 101. None is closed, so the text
  // is also incomplete; getting the depth message shows that the limit acts during reading, before
  // the end of input is noticed.
  for (int i = 0; i < 100; ++i) deep += "<x>";

  struct Case {
    const char* name;
    std::string doc;
    std::string message;
  };
  // In the first case a has 10 characters, b 100 and c 1000, and the body asks for c three times.
  // The message names the DOCTYPE, so the refusal doesn't depend on how far the entities would
  // expand.
  const std::vector<Case> cases = {
      {"entity expansion",
       "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><r>&c;&c;&c;</r>",
       "malformed SAML XML: DOCTYPE/DTD is not permitted in SAML responses"},
      {"external entity naming a local file",
       "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret_file + "\">]><r>&x;</r>",
       "malformed SAML XML: DOCTYPE/DTD is not permitted in SAML responses"},
      {"external DTD", "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/evil.dtd\"><r/>",
       "malformed SAML XML: DOCTYPE/DTD is not permitted in SAML responses"},
      {"depth 101", deep, "SAML payload too large: element nesting exceeds depth 100"},
      {"wrapped assertion", wrapped, "expected exactly one SAML assertion, found 2"},
      {"second assertion", signed_doc.substr(0, signed_doc.find("</samlp:Response>")) +
                               testing::idp::assertion_xml(forged) + "</samlp:Response>",
       "expected exactly one SAML assertion, found 2"},
      {"only an encrypted assertion",
       "<samlp:Response xmlns:samlp='urn:oasis:names:tc:SAML:2.0:protocol'><saml:EncryptedAssertion "
       "xmlns:saml='urn:oasis:names:tc:SAML:2.0:assertion'/></samlp:Response>",
       "expected exactly one SAML assertion, found 0"},
      {"assertion in no namespace", "<Response><Assertion ID='a'/></Response>",
       "expected exactly one SAML assertion, found 0"},
      {"signature moved to the response", moved, "assertion is not signed (no enveloped <ds:Signature> child)"},
      {"signature a grandchild", grandchild, "assertion is not signed (no enveloped <ds:Signature> child)"},
      {"SHA-1 digest", testing::idp::response_xml(sha1),
       "disallowed algorithm: DigestMethod http://www.w3.org/2000/09/xmldsig#sha1"},
      {"SHA-1 signature", testing::idp::response_xml(rsa_sha1),
       "disallowed algorithm: SignatureMethod http://www.w3.org/2000/09/xmldsig#rsa-sha1"},
      {"inclusive canonicalization", inclusive,
       "disallowed algorithm: CanonicalizationMethod http://www.w3.org/TR/2001/REC-xml-c14n-20010315"},
      {"reference to the response", testing::idp::response_xml(to_response),
       "signature reference does not cover the consumed assertion (possible signature-wrapping): URI #_resp-1 does "
       "not match consumed assertion ID _assert-1"},
      {"empty reference", empty_uri_doc,
       "signature reference does not cover the consumed assertion (possible signature-wrapping): URI  is not a "
       "same-document #id reference"},
      {"two references", two_refs, "malformed XML signature: expected exactly one <ds:Reference>"},
  };
  for (const Case& c : cases) {
    // The certificate is the matching one for every case, so the refusal has to come from the
    // document.
    const SamlVerifyError e = failure(c.doc, rsa_->cert_pem);
    EXPECT_EQ(e.message(), c.message) << c.name;
    EXPECT_EQ(e.message().find("TOP-SECRET-MARKER"), std::string::npos) << c.name;
  }
}

// Signs a template with our own canonical forms and the JWS RSA primitive; xmlsec1 must
// accept the result, so our canonicalization is the standard's.
TEST_F(SamlVerifierTest, XmlsecAcceptsWhatOurCanonicalFormSigns) {
  // The template collects constructs on which canonical forms tend to differ: unsorted attributes,
  // an unused namespace, a default namespace declared and undeclared, escapes, a tab, a comment
  // and an empty element. The prefix xs occurs only inside an attribute value, where exclusive
  // canonicalization does not see it as used, so PrefixList names it.
  const std::string tmpl =
      "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\" "
      "xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:unused=\"urn:unused\" ID=\"_r\">\n"
      "<saml:Assertion ID=\"_a\" Version=\"2.0\" z=\"last\" a=\"first\" xmlns=\"urn:default\">"
      "<saml:Issuer>idp &amp; co</saml:Issuer>"
      "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
      "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
      "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
      "<ds:Reference URI=\"#_a\"><ds:Transforms>"
      "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
      "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\">"
      "<ec:InclusiveNamespaces xmlns:ec=\"http://www.w3.org/2001/10/xml-exc-c14n#\" PrefixList=\"xs #default\"/>"
      "</ds:Transform></ds:Transforms>"
      "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
      "<ds:DigestValue>@DIGEST@</ds:DigestValue></ds:Reference></ds:SignedInfo>"
      "<ds:SignatureValue>@SIGNATURE@</ds:SignatureValue></ds:Signature>"
      "<saml:AttributeStatement><saml:Attribute Name=\"n\" xsi:type=\"x\"><saml:AttributeValue xsi:type=\"xs:string\">"
      "v\t&lt;&gt; \"q\"</saml:AttributeValue></saml:Attribute></saml:AttributeStatement><!-- c --><plain b=\"2\" "
      "xmlns=\"\"/></saml:Assertion>\n</samlp:Response>";
  // Replaces the first occurrence in a copy, so tmpl can be filled several times. The marker has
  // to be present, since replace throws when find returns npos.
  auto fill = [](std::string text, const std::string& marker, const std::string& value) {
    text.replace(text.find(marker), marker.size(), value);
    return text;
  };
  // Skips the newline text in front of the assertion and returns the first child that is an
  // element. The pointer refers into root, so the tree must outlive it.
  auto find_assertion = [](const XmlElement& root) {
    return &std::get<XmlElement>(*std::find_if(root.children.begin(), root.children.end(),
                                               [](const XmlChild& c) { return std::holds_alternative<XmlElement>(c); }));
  };
  auto tree = parse_xml_tree(fill(fill(tmpl, "@DIGEST@", ""), "@SIGNATURE@", ""));
  ASSERT_TRUE(tree.has_value());
  XmlElement assertion = *find_assertion(*tree);
  // Does by hand what the enveloped-signature transform does: the assertion is digested without
  // its own Signature child. It works on a copy, so the parsed tree is left as it was.
  std::erase_if(assertion.children, [](const XmlChild& c) {
    const auto* e = std::get_if<XmlElement>(&c);
    return e != nullptr && e->local_name == "Signature";
  });
  // The list has to agree with the template's PrefixList, "xs #default"; a default-constructed
  // InclusivePrefix stands for #default. A different list here would give different bytes and a
  // digest that xmlsec1 rejects.
  const std::string canonical = canonicalize_exclusive(assertion, {}, {InclusivePrefix("xs"), InclusivePrefix()});
  unsigned char md[32];
  EVP_Digest(canonical.data(), canonical.size(), md, nullptr, EVP_sha256(), nullptr);
  const std::string with_digest =
      fill(tmpl, "@DIGEST@", core::base64::encode(std::string_view(reinterpret_cast<char*>(md), 32)));
  // The digest has to be in place before this second parse, because the signature covers
  // SignedInfo and SignedInfo contains the DigestValue. Only the signature marker is still
  // blanked, and that lies outside SignedInfo.
  auto tree2 = parse_xml_tree(fill(with_digest, "@SIGNATURE@", ""));
  ASSERT_TRUE(tree2.has_value());
  const XmlElement* a2 = find_assertion(*tree2);
  const XmlElement* sig = first_child_named(a2->children, "http://www.w3.org/2000/09/xmldsig#", "Signature");
  const XmlElement* si = first_child_named(sig->children, "http://www.w3.org/2000/09/xmldsig#", "SignedInfo");
  // No inclusive prefixes this time, as the template's CanonicalizationMethod carries no list. The
  // ds prefix is declared on the parent Signature but used by SignedInfo, so the canonical form
  // declares it there.
  const std::string signed_info = canonicalize_exclusive(*si, {}, {});
  // adopt takes over one reference to the key, while the shared identity keeps its own. Without
  // the extra reference the key would be released twice, and later tests would use a freed key.
  EVP_PKEY_up_ref(rsa_->key);
  const crypto::jws::Key key = crypto::jws::Key::adopt(rsa_->key);
  // RS256 is RSA PKCS#1 v1.5 with SHA-256, the same operation the template names as rsa-sha256, so
  // the JWS primitive can produce an XML signature value.
  auto value = crypto::jws::sign(crypto::jws::Alg::RS256, crypto::jws::SignKey{{}, &key}, signed_info);
  ASSERT_TRUE(value.has_value());
  const std::string doc = fill(with_digest, "@SIGNATURE@", core::base64::encode(*value));
  EXPECT_TRUE(testing::idp::xmlsec_verify(doc, *rsa_));
  auto fields = verify_saml_response(doc, rsa_->cert_pem);
  ASSERT_TRUE(fields.has_value()) << fields.error().message();
  // The issuer is returned with its reference decoded, although the signature was computed over
  // the escaped form.
  EXPECT_EQ(fields->issuer, "idp & co");
}

}  // namespace
}  // namespace verided::enterprise::saml_verify
