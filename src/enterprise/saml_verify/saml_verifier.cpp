/*
 * Turns a SAML document into assertion fields once the assertion's own signature verifies under
 * the configured IdP certificate. verify_saml_response parses the document, requires one assertion
 * in the whole tree, has verify_enveloped check it, and then reads the fields from that same
 * element, so what was verified is what is consumed. verify_enveloped ties the pieces together:
 * the reference names the element, the digest covers its content, and the signature covers the
 * reference. The first failing step ends the work with a SamlVerifyError. Times, audiences,
 * recipients and status are returned as text and not judged here.
 */
#include "enterprise/saml_verify/saml_verifier.hpp"

#include <array>
#include <ctime>
#include <memory>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/base64.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "crypto/constant_time.hpp"
#include "crypto/jws.hpp"
#include "enterprise/saml_verify/xml_tree.hpp"

namespace verided::enterprise::saml_verify {

namespace {

using Kind = SamlVerifyError::Kind;

constexpr std::string_view kSamlNs = "urn:oasis:names:tc:SAML:2.0:assertion";
constexpr std::string_view kSamlpNs = "urn:oasis:names:tc:SAML:2.0:protocol";
constexpr std::string_view kDsNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kExcC14n = "http://www.w3.org/2001/10/xml-exc-c14n#";
constexpr std::string_view kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

struct SignatureMethod {
  std::string_view uri;
  crypto::jws::Alg alg;
};
// The accepted signature algorithms: a URI not listed here ends in DisallowedAlgorithm. An added
// entry must also be handled by key_fits_method, which treats a non-RSA algorithm other than ES256
// as needing secp384r1.
constexpr std::array<SignatureMethod, 5> kSignatureMethods{{
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", crypto::jws::Alg::RS256},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha384", crypto::jws::Alg::RS384},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", crypto::jws::Alg::RS512},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256", crypto::jws::Alg::ES256},
    {"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384", crypto::jws::Alg::ES384},
}};

struct DigestMethod {
  std::string_view uri;
  const EVP_MD* (*md)();
};
// Holds the OpenSSL getters, not their results, because those calls cannot run in a constant
// expression.
constexpr std::array<DigestMethod, 3> kDigestMethods{{
    {"http://www.w3.org/2001/04/xmlenc#sha256", EVP_sha256},
    {"http://www.w3.org/2001/04/xmldsig-more#sha384", EVP_sha384},
    {"http://www.w3.org/2001/04/xmlenc#sha512", EVP_sha512},
}};

SamlVerifyError fail(Kind kind, std::string detail = {}) { return {kind, std::move(detail)}; }

template <class T>
using Verified = Result<T, SamlVerifyError>;

// A missing element and a missing Algorithm attribute give the same error, so callers that got a
// value know that the element exists.
Verified<std::string> first_algorithm(const std::vector<XmlChild>& nodes, std::string_view name) {
  const XmlElement* e = first_child_named(nodes, kDsNs, name);
  const auto alg = e != nullptr ? attribute_by_local_name(*e, "Algorithm") : std::nullopt;
  if (!alg) return std::unexpected(fail(Kind::MalformedSignature, fmt::format("<ds:{}> has no Algorithm", name)));
  return std::string(*alg);
}

Verified<std::string> decode_base64_value(const XmlElement& e) {
  auto bytes = decode_white_spaced_base64(element_text(e));
  if (!bytes) return std::unexpected(fail(Kind::MalformedSignature, "base64: " + bytes.error()));
  return std::move(*bytes);
}

// Searches the whole tree, including inside an assertion already found, so a second one at any
// depth raises the count that verify_saml_response compares with one.
void collect_assertions(const XmlElement& e, std::vector<const XmlElement*>& out) {
  if (e.is(kSamlNs, "Assertion")) out.push_back(&e);
  for (const XmlChild& c : e.children)
    if (const auto* child = std::get_if<XmlElement>(&c)) collect_assertions(*child, out);
}

// The reference's digest, algorithm and inclusive prefix list, once every part is allowed.
struct CheckedReference {
  const EVP_MD* md = nullptr;
  std::string digest;
  std::vector<InclusivePrefix> prefixes;
};

// Accepts one reference that points at the element being verified: for the ID "_a1" the URI has to
// be "#_a1". The returned md is not null.
Verified<CheckedReference> check_reference(const XmlElement& signed_info, std::string_view signed_id) {
  const auto references = children_named(signed_info.children, kDsNs, "Reference");
  if (references.empty()) return std::unexpected(fail(Kind::MalformedSignature, "no <ds:Reference>"));
  if (references.size() > 1)
    return std::unexpected(fail(Kind::MalformedSignature, "expected exactly one <ds:Reference>"));
  const XmlElement& ref = *references.front();
  const auto uri = attribute_by_local_name(ref, "URI");
  if (!uri) return std::unexpected(fail(Kind::MalformedSignature, "<ds:Reference> has no URI"));
  // The empty URI, which in XML signatures means the whole document, is refused as well; testing
  // it first also keeps front() off an empty string.
  if (uri->empty() || uri->front() != '#')
    return std::unexpected(
        fail(Kind::SignatureWrapping, fmt::format("URI {} is not a same-document #id reference", *uri)));
  if (uri->substr(1) != signed_id)
    return std::unexpected(fail(Kind::SignatureWrapping, fmt::format("URI #{} does not match consumed assertion ID {}",
                                                                     uri->substr(1), signed_id)));
  CheckedReference out;
  if (const XmlElement* transforms = first_child_named(ref.children, kDsNs, "Transforms")) {
    for (const XmlElement* t : children_named(transforms->children, kDsNs, "Transform")) {
      const auto alg = attribute_by_local_name(*t, "Algorithm");
      if (!alg) return std::unexpected(fail(Kind::MalformedSignature, "<ds:Transform> has no Algorithm"));
      // Nothing to record: enveloped_c14n removes the signature and canonicalizes exclusively
      // whether or not the transforms are listed. Any other transform is refused, since it would
      // not be applied and the digest would cover something else.
      if (*alg == kEnveloped) continue;
      if (*alg == kExcC14n) {
        // If the transform is listed twice, the later prefix list replaces the earlier one.
        out.prefixes = inclusive_namespace_prefixes(t->children);
        continue;
      }
      return std::unexpected(fail(Kind::DisallowedAlgorithm, fmt::format("Transform {}", *alg)));
    }
  }
  VERIDED_TRY(digest_uri, first_algorithm(ref.children, "DigestMethod"));
  for (const DigestMethod& m : kDigestMethods)
    if (m.uri == *digest_uri) out.md = m.md();
  if (out.md == nullptr)
    return std::unexpected(fail(Kind::DisallowedAlgorithm, fmt::format("DigestMethod {}", *digest_uri)));
  const XmlElement* value = first_child_named(ref.children, kDsNs, "DigestValue");
  if (value == nullptr) return std::unexpected(fail(Kind::MalformedSignature, "no <ds:DigestValue>"));
  VERIDED_TRY(digest, decode_base64_value(*value));
  out.digest = std::move(*digest);
  return out;
}

// An empty string reports a failed digest computation; the caller has to test for it before
// comparing.
std::string digest_of(const EVP_MD* md, std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

// The element without its enveloped signatures, canonicalized.
std::string enveloped_c14n(const XmlElement& element, const std::vector<InclusivePrefix>& prefixes) {
  // Works on a copy because the tree is still read afterwards. Direct Signature children are
  // removed, deeper ones stay: the digest of a Response therefore covers the signature inside its
  // assertion.
  XmlElement copy = element;
  std::erase_if(copy.children, [](const XmlChild& c) {
    const auto* e = std::get_if<XmlElement>(&c);
    return e != nullptr && e->is(kDsNs, "Signature");
  });
  return canonicalize_exclusive(copy, {}, prefixes);
}

// ---- the certificate ----

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// Takes the newest error and then empties the thread's OpenSSL queue, so that a later failure does
// not report this one. The fallback serves when the queue is empty or the code has no text.
std::string openssl_reason(std::string_view fallback) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? std::string(reason) : std::string(fallback);
}

// The BIO reads the caller's buffer without copying it, so the text must outlive this call's
// reading. The first certificate in the text is taken; later ones are not looked at.
Verified<std::unique_ptr<X509, X509Free>> parse_certificate(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return std::unexpected(fail(Kind::CertificateParse, "cannot read the PEM text"));
  std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return std::unexpected(fail(Kind::CertificateParse, openssl_reason("no PEM certificate")));
  return cert;
}

std::optional<std::time_t> seconds_of(const ASN1_TIME* t) {
  std::tm tm{};
  // The null test comes first because ASN1_TIME_to_tm converts the current time when given null,
  // which would pass for a real date.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  // The broken-down time is in UTC, so timegm is used; mktime would shift it by the local time
  // zone.
  return timegm(&tm);
}

// Both ends are inclusive, and a date that cannot be read counts as outside the validity.
bool within_validity(X509* cert) {
  const auto not_before = seconds_of(X509_get0_notBefore(cert));
  const auto not_after = seconds_of(X509_get0_notAfter(cert));
  const std::time_t now = std::time(nullptr);
  return not_before && not_after && now >= *not_before && now <= *not_after;
}

// Ties the key to the declared algorithm, so the document's choice of method cannot be paired with
// a key of another type. RSA needs 2048 to 8192 bits, so a 1024-bit key fails for RS256; ES256
// needs the curve OpenSSL calls prime256v1, and a secp384r1 key fails for it.
bool key_fits_method(EVP_PKEY* key, crypto::jws::Alg alg) {
  const int id = EVP_PKEY_get_base_id(key);
  if (crypto::jws::family(alg) == crypto::jws::Family::Rsa) {
    const int bits = EVP_PKEY_get_bits(key);
    return id == EVP_PKEY_RSA && bits >= 2048 && bits <= 8192;
  }
  if (id != EVP_PKEY_EC) return false;
  std::array<char, 64> group{};
  std::size_t len = 0;
  if (EVP_PKEY_get_group_name(key, group.data(), group.size(), &len) != 1) return false;
  const std::string_view name(group.data(), len);
  return alg == crypto::jws::Alg::ES256 ? name == "prime256v1" : name == "secp384r1";
}

// The key comes from the configured certificate alone; a certificate embedded in the signature is
// not consulted. No issuer chain is built, so trust rests on the configured text itself and its
// validity dates.
Verified<void> verify_with_idp_certificate(std::string_view pem, crypto::jws::Alg alg, std::string_view signed_info,
                                           std::string_view signature) {
  VERIDED_TRY(cert, parse_certificate(pem));
  if (!within_validity(cert->get())) return std::unexpected(fail(Kind::CertificateValidity));
  // X509_get_pubkey gives the caller a reference of its own to release, hence the owning Key and
  // not a bare pointer.
  const crypto::jws::Key key = crypto::jws::Key::adopt(X509_get_pubkey(cert->get()));
  if (!key || !key_fits_method(key.get(), alg)) return std::unexpected(fail(Kind::SignatureInvalid));
  auto ok = crypto::jws::verify(alg, crypto::jws::VerifyKey{{}, &key}, signed_info, signature);
  // An error while verifying and a clean negative answer are reported alike, as is an unsuitable
  // key above.
  if (!ok || !*ok) return std::unexpected(fail(Kind::SignatureInvalid));
  return {};
}

// ---- the fields ----

std::optional<std::string> attribute_text(const XmlElement* e, std::string_view name) {
  // Accepts null so that a lookup which found no element can be passed straight in, as the status
  // code lookup in extract_fields does.
  if (e == nullptr) return std::nullopt;
  const auto v = attribute_by_local_name(*e, name);
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// Copies fields without failing: what is absent stays unset. It must run after the assertion is
// verified. The fields taken from the root lie outside the assertion, so its signature does not
// cover them; response_signed tells whether the Response's own signature does.
SamlAssertionFields extract_fields(const XmlElement& root, const XmlElement& a, std::string id) {
  SamlAssertionFields f;
  f.id = std::move(id);
  if (const XmlElement* issuer = first_child_named(a.children, kSamlNs, "Issuer")) f.issuer = element_text(*issuer);
  f.issue_instant = attribute_text(&a, "IssueInstant");
  if (const XmlElement* subject = first_child_named(a.children, kSamlNs, "Subject")) {
    if (const XmlElement* name_id = first_child_named(subject->children, kSamlNs, "NameID")) {
      f.name_id = element_text(*name_id);
      f.name_id_format = attribute_text(name_id, "Format");
    }
    // Yields one entry per SubjectConfirmationData, so a confirmation without data adds none.
    for (const XmlElement* sc : children_named(subject->children, kSamlNs, "SubjectConfirmation"))
      for (const XmlElement* data : children_named(sc->children, kSamlNs, "SubjectConfirmationData"))
        f.confirmations.push_back({attribute_text(data, "Recipient"), attribute_text(data, "NotOnOrAfter"),
                                   attribute_text(data, "InResponseTo")});
  }
  if (const XmlElement* conditions = first_child_named(a.children, kSamlNs, "Conditions")) {
    // Lets the caller tell a missing Conditions element from one with no limits in it.
    f.has_conditions = true;
    f.not_before = attribute_text(conditions, "NotBefore");
    f.not_on_or_after = attribute_text(conditions, "NotOnOrAfter");
    for (const XmlElement* restriction : children_named(conditions->children, kSamlNs, "AudienceRestriction")) {
      // Keeps the grouping next to the flat list: restrictions {A, B} and {C} give audiences A, B,
      // C and the groups {A, B} and {C}. A restriction without audiences still leaves an empty
      // group.
      auto& group = f.audience_restrictions.emplace_back();
      for (const XmlElement* audience : children_named(restriction->children, kSamlNs, "Audience")) {
        f.audiences.push_back(element_text(*audience));
        group.push_back(f.audiences.back());
      }
    }
  }
  // The first statement that carries a SessionIndex supplies it; statements without one are passed
  // over.
  for (const XmlElement* statement : children_named(a.children, kSamlNs, "AuthnStatement")) {
    if (auto index = attribute_text(statement, "SessionIndex")) {
      f.session_index = std::move(index);
      break;
    }
  }
  for (const XmlElement* statement : children_named(a.children, kSamlNs, "AttributeStatement")) {
    for (const XmlElement* attribute : children_named(statement->children, kSamlNs, "Attribute")) {
      const auto name = attribute_by_local_name(*attribute, "Name");
      if (!name) continue;
      // Values of attributes with the same Name collect under one entry, across statements too. A
      // named attribute without values still gets an entry, with an empty list.
      auto& values = f.attributes[std::string(*name)];
      for (const XmlElement* value : children_named(attribute->children, kSamlNs, "AttributeValue"))
        values.push_back(element_text(*value));
    }
  }
  if (root.is(kSamlpNs, "Response")) {
    f.in_response = true;
    f.response_destination = attribute_text(&root, "Destination");
    f.response_in_response_to = attribute_text(&root, "InResponseTo");
    const XmlElement* status = first_child_named(root.children, kSamlpNs, "Status");
    // Reads the StatusCode directly under Status; a code nested inside it is not reported.
    const XmlElement* code = status != nullptr ? first_child_named(status->children, kSamlpNs, "StatusCode") : nullptr;
    f.response_status = attribute_text(code, "Value");
  }
  return f;
}

// The element's own enveloped signature: one reference naming the element's ID, allowed
// algorithms, the digest of the element without its signature, and SignedInfo verified
// under the pinned certificate.
Verified<void> verify_enveloped(const XmlElement& element, std::string_view id, std::string_view pem) {
  // Looks at direct children, so for a Response the signature of the assertion inside it is not
  // mistaken for its own.
  const XmlElement* signature = first_child_named(element.children, kDsNs, "Signature");
  if (signature == nullptr) return std::unexpected(fail(Kind::NotSigned));
  const XmlElement* signed_info = first_child_named(signature->children, kDsNs, "SignedInfo");
  if (signed_info == nullptr) return std::unexpected(fail(Kind::MalformedSignature, "no <ds:SignedInfo>"));

  VERIDED_TRY(c14n, first_algorithm(signed_info->children, "CanonicalizationMethod"));
  if (*c14n != kExcC14n)
    return std::unexpected(fail(Kind::DisallowedAlgorithm, fmt::format("CanonicalizationMethod {}", *c14n)));
  VERIDED_TRY(method_uri, first_algorithm(signed_info->children, "SignatureMethod"));
  // Stays null when no listed URI matches, which is the refusal below.
  const SignatureMethod* method = nullptr;
  for (const SignatureMethod& m : kSignatureMethods)
    if (m.uri == *method_uri) method = &m;
  if (method == nullptr)
    return std::unexpected(fail(Kind::DisallowedAlgorithm, fmt::format("SignatureMethod {}", *method_uri)));

  VERIDED_TRY(reference, check_reference(*signed_info, id));
  const XmlElement* value = first_child_named(signature->children, kDsNs, "SignatureValue");
  if (value == nullptr) return std::unexpected(fail(Kind::MalformedSignature, "no <ds:SignatureValue>"));
  VERIDED_TRY(signature_bytes, decode_base64_value(*value));

  // The digest ties the element's content to the reference, and the signature checked last ties
  // the reference to the key. Neither is enough alone: without the digest, altered content could
  // sit beside a valid SignedInfo.
  const std::string digest = digest_of(reference->md, enveloped_c14n(element, reference->prefixes));
  // Testing for empty first keeps a failed computation from equalling an empty DigestValue.
  if (digest.empty() || !crypto::constant_time_equal(digest, reference->digest))
    return std::unexpected(fail(Kind::DigestMismatch));

  // Not null here, because first_algorithm already found this element above. Its prefix list
  // applies to SignedInfo, while the list in the reference applies to the signed element; swapping
  // them changes the bytes and breaks verification.
  const XmlElement* c14n_method = first_child_named(signed_info->children, kDsNs, "CanonicalizationMethod");
  const std::string signed_info_c14n =
      canonicalize_exclusive(*signed_info, {}, inclusive_namespace_prefixes(c14n_method->children));
  return verify_with_idp_certificate(pem, method->alg, signed_info_c14n, *signature_bytes);
}

// Whether the samlp:Response itself carries a signature of the IdP over all of it. One
// that does not verify leaves the response unsigned: nothing of it is then trusted, and
// the assertion's own signature still decides.
bool response_signed(const XmlElement& root, std::string_view pem) {
  // A bare assertion as the root has no Response to sign, so the answer is false.
  if (!root.is(kSamlpNs, "Response")) return false;
  const auto id = attribute_by_local_name(root, "ID");
  return id && verify_enveloped(root, *id, pem).has_value();
}

}  // namespace

std::string SamlVerifyError::message() const {
  switch (kind_) {
    case Kind::MalformedXml: return "malformed SAML XML: " + detail_;
    case Kind::PayloadTooLarge: return "SAML payload too large: " + detail_;
    case Kind::AssertionCount: return "expected exactly one SAML assertion, found " + detail_;
    case Kind::NotSigned: return "assertion is not signed (no enveloped <ds:Signature> child)";
    case Kind::MalformedSignature: return "malformed XML signature: " + detail_;
    case Kind::DisallowedAlgorithm: return "disallowed algorithm: " + detail_;
    case Kind::SignatureWrapping:
      return "signature reference does not cover the consumed assertion (possible signature-wrapping): " + detail_;
    case Kind::DigestMismatch: return "reference digest mismatch (assertion content was altered after signing)";
    case Kind::CertificateParse: return "IdP certificate parse error: " + detail_;
    case Kind::CertificateValidity: return "IdP certificate is expired or not yet valid";
    case Kind::SignatureInvalid: return "signature verification failed";
    case Kind::NoCertificate: return "no IdP certificate configured; SAML signature cannot be verified";
  }
  return detail_;
}

// Removes white space anywhere in the text, as signature values are often wrapped over lines, then
// decodes the rest: "QUJD", a line break and "REVG" become "QUJDREVG" and decode to "ABCDEF". It
// steps by whole UTF-8 sequences so that white space beyond ASCII is recognized. Invalid sequences
// are kept for the decoder to judge.
Result<std::string, std::string> decode_white_spaced_base64(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto seq = core::utf8::next(text, i);
    if (!(seq.valid && core::utf8::is_white_space(seq.scalar))) compact.append(text.substr(i, seq.length));
    i += seq.length;
  }
  auto bytes = core::base64::decode_padded_checked(compact);
  if (!bytes) return std::unexpected(bytes.error().message());
  return std::move(*bytes);
}

Result<SamlAssertionFields, SamlVerifyError> verify_saml_response(std::string_view document,
                                                                  std::string_view idp_certificate_pem) {
  // Trimmed first, so a setting of nothing but white space counts as no certificate.
  const std::string_view pem = core::utf8::trim_white_space(idp_certificate_pem);
  if (pem.empty()) return std::unexpected(fail(Kind::NoCertificate));
  // Checked before parsing, so an oversized document costs no tree.
  if (document.size() > kMaxSamlDocumentBytes)
    return std::unexpected(fail(
        Kind::PayloadTooLarge, fmt::format("{} bytes exceeds the {}-byte limit", document.size(), kMaxSamlDocumentBytes)));
  auto tree = parse_xml_tree(document);
  // Nesting that is too deep is reported as a size problem, other parse errors as malformed XML.
  if (!tree)
    return std::unexpected(fail(tree.error().kind == XmlTreeError::Kind::TooDeep ? Kind::PayloadTooLarge : Kind::MalformedXml,
                                tree.error().text));
  // The pointers lead into the tree, which must stay alive and unmoved until the fields are copied
  // out.
  std::vector<const XmlElement*> assertions;
  collect_assertions(*tree, assertions);
  if (assertions.size() != 1) return std::unexpected(fail(Kind::AssertionCount, std::to_string(assertions.size())));
  const XmlElement& assertion = *assertions.front();
  const auto id = attribute_by_local_name(assertion, "ID");
  if (!id) return std::unexpected(fail(Kind::MalformedSignature, "assertion has no ID attribute"));
  if (auto signed_assertion = verify_enveloped(assertion, *id, pem); !signed_assertion)
    return std::unexpected(signed_assertion.error());
  SamlAssertionFields fields = extract_fields(*tree, assertion, std::string(*id));
  // A missing or failing signature on the Response does not fail the call, it leaves this flag
  // false. Callers should read it before relying on the destination, status or InResponseTo of the
  // Response.
  fields.response_signed = response_signed(*tree, pem);
  return fields;
}

}  // namespace verided::enterprise::saml_verify
