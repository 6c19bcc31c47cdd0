// The signer checks of a time-stamp token: which certificate speaks for the authority, its
// time-stamping key usage, the signed attributes and the RSA PKCS#1 v1.5 or ECDSA signature.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "vrix/der.hpp"
#include "core/result_try.hpp"
#include "vrix/internal/rfc3161_cms.hpp"

namespace verided::vrix::rfc3161 {

namespace {

// The identifiers are kept as dotted text because the decoders turn each OID into that form with
// der::oid_text, so every comparison here is a plain string comparison.
constexpr std::string_view kContentTypeAttr = "1.2.840.113549.1.9.3";
constexpr std::string_view kMessageDigestAttr = "1.2.840.113549.1.9.4";
constexpr std::string_view kSha384 = "2.16.840.1.101.3.4.2.2";
constexpr std::string_view kSha512 = "2.16.840.1.101.3.4.2.3";
constexpr std::string_view kRsaEncryption = "1.2.840.113549.1.1.1";
constexpr std::string_view kEcPublicKey = "1.2.840.10045.2.1";
constexpr std::string_view kP256 = "1.2.840.10045.3.1.7";
constexpr std::string_view kP384 = "1.3.132.0.34";
constexpr std::string_view kSubjectKeyId = "2.5.29.14";
constexpr std::string_view kExtKeyUsage = "2.5.29.37";
constexpr std::string_view kTimeStamping = "1.3.6.1.5.5.7.3.8";

enum class SignatureDigest { Sha256, Sha384, Sha512 };
enum class Scheme { Rsa, Ecdsa };

VrixError signer_error(std::string text) { return errors::Rfc3161{std::move(text)}; }

// Takes the oldest queued OpenSSL error and then empties the queue, so leftovers cannot be
// reported as the cause of a later failure. A signature that simply does not match may queue
// nothing, hence the fallback text.
std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "verification failed";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Declares var in the enclosing scope and returns early on error. Names must therefore differ
// within a scope, and it cannot be the unbraced body of an if. The variable stays a Result, so the
// value is reached with * or ->, and the function's own error type has to accept the forwarded
// error.
#define VRIX_SIGNER_TRY(var, expr)                   \
  auto var = (expr);                                 \
  if (!var) return unexpected(std::move(var.error()))

}  // namespace

// Consumes exactly one AlgorithmIdentifier and leaves the outer reader just behind it, which lets
// decode_certificate call it in the middle of a sequence.
Result<AlgorithmIdentifier, std::string> decode_algorithm(der::Reader& outer) {
  VRIX_SIGNER_TRY(seq, outer.expect(der::tag::kSequence));
  der::Reader r(seq->content);
  VRIX_SIGNER_TRY(oid, r.expect(der::tag::kOid));
  VRIX_SIGNER_TRY(text, der::oid_text(oid->content));
  AlgorithmIdentifier out{*text, std::nullopt};
  if (!r.at_end()) {
    VRIX_SIGNER_TRY(params, r.next());
    // The whole element is kept, tag included, because verify_ecdsa reads it again as an OID to
    // find the curve. Absent parameters stay nullopt, which differs from an encoded NULL.
    out.parameters = params->encoded;
  }
  VRIX_SIGNER_TRY(done, r.finish("AlgorithmIdentifier"));
  return out;
}

namespace {

// Takes what is inside the explicit [3] wrapper, which must be a single SEQUENCE of extensions.
// One malformed extension fails the whole list, even if nothing here would ever look it up.
Result<std::vector<Extension>, std::string> decode_extensions(std::string_view explicit_content) {
  VRIX_SIGNER_TRY(seq, der::read_single(explicit_content, der::tag::kSequence));
  der::Reader r(seq->content);
  std::vector<Extension> out;
  while (!r.at_end()) {
    VRIX_SIGNER_TRY(ext, r.expect(der::tag::kSequence));
    der::Reader er(ext->content);
    VRIX_SIGNER_TRY(oid, er.expect(der::tag::kOid));
    VRIX_SIGNER_TRY(oid_text, der::oid_text(oid->content));
    Extension e{*oid_text, false, {}};
    // DER leaves out a BOOLEAN that has its default value, so a missing flag means not critical.
    // check_timestamping_eku depends on this result.
    VRIX_SIGNER_TRY(critical, er.optional(der::tag::kBoolean));
    if (*critical) {
      VRIX_SIGNER_TRY(flag, der::boolean((*critical)->content));
      e.critical = *flag;
    }
    VRIX_SIGNER_TRY(value, er.expect(der::tag::kOctetString));
    e.value = value->content;
    VRIX_SIGNER_TRY(done, er.finish("Extension"));
    out.push_back(std::move(e));
  }
  return out;
}

// Null covers both a certificate without extensions and one that lacks this OID. With duplicates
// the earliest wins. The pointer refers into cert and is valid only while cert lives unchanged.
const Extension* first_extension(const Certificate& cert, std::string_view oid) {
  if (!cert.extensions) return nullptr;
  for (const auto& e : *cert.extensions) {
    if (e.oid == oid) return &e;
  }
  return nullptr;
}

// Walks the attributes, each a SEQUENCE of a type OID and a SET of values, until the type matches.
// The returned element keeps its tag so that the caller can insist on the type it expects. A
// missing attribute is an error, not an empty view.
Result<std::string_view, VrixError> signed_attribute_value(std::string_view attrs, std::string_view oid) {
  der::Reader r(attrs);
  while (!r.at_end()) {
    auto attr = r.expect(der::tag::kSequence);
    if (!attr) return unexpected(signer_error("decode signedAttrs: " + attr.error()));
    der::Reader ar(attr->content);
    auto type = ar.expect(der::tag::kOid);
    if (!type) return unexpected(signer_error("decode signedAttrs: " + type.error()));
    auto type_text = der::oid_text(type->content);
    if (!type_text) return unexpected(signer_error("decode signedAttrs: " + type_text.error()));
    if (*type_text != oid) continue;
    auto values = ar.expect(der::tag::kSet);
    if (!values) return unexpected(signer_error("decode signedAttrs: " + values.error()));
    der::Reader vr(values->content);
    if (vr.at_end()) return unexpected(signer_error("signedAttrs attribute " + std::string(oid) + " has no value"));
    auto first = vr.next();
    if (!first) return unexpected(signer_error("decode signedAttrs: " + first.error()));
    return first->encoded;
  }
  return unexpected(signer_error("signedAttrs missing attribute " + std::string(oid)));
}

const EVP_MD* evp_digest(SignatureDigest d) {
  switch (d) {
    case SignatureDigest::Sha256: return EVP_sha256();
    case SignatureDigest::Sha384: return EVP_sha384();
    case SignatureDigest::Sha512: return EVP_sha512();
  }
  return EVP_sha256();
}

// The one place that decides which digests are accepted: any other OID, SHA-1 included, gives
// nullopt, and the callers turn that into an error naming the OID.
std::optional<SignatureDigest> digest_of(std::string_view oid) {
  if (oid == kOidSha256) return SignatureDigest::Sha256;
  if (oid == kSha384) return SignatureDigest::Sha384;
  if (oid == kSha512) return SignatureDigest::Sha512;
  return std::nullopt;
}

// The result is raw bytes, not hex: 32, 48 or 64 of them for SHA-256, SHA-384 and SHA-512. It can
// contain zero bytes, so it is built with an explicit length.
std::string run_digest(SignatureDigest d, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, evp_digest(d), nullptr);
  return std::string(reinterpret_cast<const char*>(out), len);
}

Result<std::string, VrixError> digest_for_algorithm(const AlgorithmIdentifier& alg, std::string_view data) {
  auto d = digest_of(alg.oid);
  if (!d) return unexpected(signer_error("unsupported message-digest algorithm: " + alg.oid));
  return run_digest(*d, data);
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Expects the complete SubjectPublicKeyInfo, header included. d2i_PUBKEY moves the pointer it is
// given, so it gets a local one. On failure the result is null and the reason is left in OpenSSL's
// queue for openssl_reason.
PkeyPtr parse_spki(std::string_view spki) {
  const auto* p = reinterpret_cast<const unsigned char*>(spki.data());
  return PkeyPtr(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), &EVP_PKEY_free);
}

// Verifies `signature` over the precomputed digest of the signed attributes.
bool pkey_verify(EVP_PKEY* key, SignatureDigest d, std::string_view signature, std::string_view digest,
                 bool pkcs1) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    &EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  // Naming the digest makes OpenSSL expect the PKCS#1 v1.5 DigestInfo, which identifies the hash,
  // instead of bare digest bytes. ECDSA has neither padding nor DigestInfo, so both settings are
  // skipped for it.
  if (pkcs1 && (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
                EVP_PKEY_CTX_set_signature_md(ctx.get(), evp_digest(d)) != 1)) {
    return false;
  }
  // EVP_PKEY_verify returns 1 for a match, 0 for a mismatch and a negative value for other errors.
  // Comparing with 1 is essential: a plain truth test would count a negative result as a valid
  // signature.
  return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
}

// Checks the key type twice, first by the OID in the certificate and then by what OpenSSL parsed,
// before the key is used. The message is hashed here, so callers pass the attributes themselves
// and not their digest.
Result<void, VrixError> verify_rsa(const Certificate& cert, SignatureDigest d, std::string_view signature,
                                   std::string_view message) {
  if (cert.key_algorithm.oid != kRsaEncryption) {
    return unexpected(signer_error("signer certificate public key is not RSA: " + cert.key_algorithm.oid));
  }
  auto key = parse_spki(cert.spki);
  if (!key) return unexpected(signer_error("parse RSA public key: " + openssl_reason()));
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return unexpected(signer_error("parse RSA public key: not an RSA key"));
  }
  // A 4096-bit modulus is still accepted and 4097 bits is refused, before any signature arithmetic
  // is done.
  if (EVP_PKEY_get_bits(key.get()) > 4096) {
    return unexpected(signer_error("parse RSA public key: modulus of " + std::to_string(EVP_PKEY_get_bits(key.get())) +
                                   " bits exceeds 4096"));
  }
  if (!pkey_verify(key.get(), d, signature, run_digest(d, message), true)) {
    return unexpected(signer_error("TSA RSA signature verification failed: " + openssl_reason()));
  }
  return {};
}

// ECDSA-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER }, strictly.
Result<void, std::string> check_ecdsa_signature(std::string_view signature) {
  VRIX_SIGNER_TRY(seq, der::read_single(signature, der::tag::kSequence));
  der::Reader r(seq->content);
  for (int i = 0; i < 2; ++i) {
    VRIX_SIGNER_TRY(n, r.expect(der::tag::kInteger));
    VRIX_SIGNER_TRY(ok, der::check_integer(n->content));
    // DER integers are signed, so the top bit of the first byte marks a negative number: content
    // 80 is -128, while 00 80 is +128. check_integer has to run first, since this line reads a
    // first byte without testing for one.
    if (static_cast<std::uint8_t>(n->content[0]) & 0x80) return unexpected(std::string("negative integer"));
  }
  VRIX_SIGNER_TRY(done, r.finish("ECDSA-Sig-Value"));
  return {};
}

// curve_name only words the errors; the curve used for the arithmetic comes from the parsed key.
// The signature's shape is checked before OpenSSL sees it, so a malformed one is reported as a
// parse failure and not as a mismatch.
Result<void, VrixError> verify_ecdsa_curve(std::string_view curve_name, const Certificate& cert, SignatureDigest d,
                                           std::string_view signature, std::string_view message) {
  const std::string curve(curve_name);
  auto key = parse_spki(cert.spki);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) {
    return unexpected(signer_error("parse " + curve + " public key: " + (key ? "not an EC key" : openssl_reason())));
  }
  if (auto ok = check_ecdsa_signature(signature); !ok) {
    return unexpected(signer_error("parse " + curve + " signature: " + ok.error()));
  }
  if (!pkey_verify(key.get(), d, signature, run_digest(d, message), false)) {
    return unexpected(signer_error("TSA ECDSA (" + curve + ") signature verification failed: " + openssl_reason()));
  }
  return {};
}

// Settles the curve before the key is parsed. The curve must be given as a named OID: absent
// parameters, or parameters of another type such as an explicit curve description, are refused.
Result<void, VrixError> verify_ecdsa(const Certificate& cert, SignatureDigest d, std::string_view signature,
                                     std::string_view message) {
  if (cert.key_algorithm.oid != kEcPublicKey) {
    return unexpected(signer_error("signer certificate public key is not an EC key: " + cert.key_algorithm.oid));
  }
  if (!cert.key_algorithm.parameters) return unexpected(signer_error("EC public key has no named-curve parameter"));
  auto curve = der::read_single(*cert.key_algorithm.parameters, der::tag::kOid);
  if (!curve) return unexpected(signer_error("decode EC curve parameter: " + curve.error()));
  auto curve_oid = der::oid_text(curve->content);
  if (!curve_oid) return unexpected(signer_error("decode EC curve parameter: " + curve_oid.error()));
  if (*curve_oid == kP256) return verify_ecdsa_curve("P-256", cert, d, signature, message);
  if (*curve_oid == kP384) return verify_ecdsa_curve("P-384", cert, d, signature, message);
  return unexpected(signer_error("unsupported EC curve " + *curve_oid + " (only P-256 and P-384 are supported)"));
}

struct SchemeChoice {
  Scheme scheme;
  SignatureDigest digest;
};

// Most signature OIDs fix both the scheme and the digest, so 1.2.840.113549.1.1.12 gives RSA over
// SHA-384. Plain rsaEncryption names no digest, so it is taken from the signer's digest_algorithm:
// with 2.16.840.1.101.3.4.2.3 there, the choice is RSA over SHA-512.
Result<SchemeChoice, VrixError> choose_scheme(const SignerInfo& signer) {
  const std::string& alg = signer.signature_algorithm.oid;
  if (alg == "1.2.840.113549.1.1.11") return SchemeChoice{Scheme::Rsa, SignatureDigest::Sha256};
  if (alg == "1.2.840.113549.1.1.12") return SchemeChoice{Scheme::Rsa, SignatureDigest::Sha384};
  if (alg == "1.2.840.113549.1.1.13") return SchemeChoice{Scheme::Rsa, SignatureDigest::Sha512};
  if (alg == "1.2.840.10045.4.3.2") return SchemeChoice{Scheme::Ecdsa, SignatureDigest::Sha256};
  if (alg == "1.2.840.10045.4.3.3") return SchemeChoice{Scheme::Ecdsa, SignatureDigest::Sha384};
  if (alg == "1.2.840.10045.4.3.4") return SchemeChoice{Scheme::Ecdsa, SignatureDigest::Sha512};
  if (alg == kRsaEncryption) {
    auto d = digest_of(signer.digest_algorithm.oid);
    if (!d) {
      return unexpected(signer_error("unsupported digest algorithm for the signature: " + signer.digest_algorithm.oid));
    }
    return SchemeChoice{Scheme::Rsa, *d};
  }
  return unexpected(signer_error("unsupported signature algorithm " + alg +
                                 " (only RSA PKCS#1 v1.5 and ECDSA P-256/P-384, each over SHA-256/384/512, are "
                                 "supported)"));
}

// signed_attrs_der must be the encoding with the SET tag, as reencode_signed_attrs makes it,
// because those exact bytes are hashed.
Result<void, VrixError> verify_tsa_signature(const SignerInfo& signer, const Certificate& cert,
                                             std::string_view signed_attrs_der) {
  VERIDED_TRY(choice, choose_scheme(signer));
  if (choice->scheme == Scheme::Rsa) return verify_rsa(cert, choice->digest, signer.signature, signed_attrs_der);
  return verify_ecdsa(cert, choice->digest, signer.signature, signed_attrs_der);
}

// The signature covers the attributes as a DER SET OF with the universal SET tag.
Result<std::string, std::string> reencode_signed_attrs(std::string_view attrs) {
  der::Reader r(attrs);
  std::vector<std::string> elements;
  while (!r.at_end()) {
    // Each attribute is carried over as its original bytes, header included, so re-encoding can
    // change only the order of the elements and the outer header, not their contents.
    VRIX_SIGNER_TRY(attr, r.expect(der::tag::kSequence));
    elements.emplace_back(attr->encoded);
  }
  return der::encode_set_of(std::move(elements));
}

#undef VRIX_SIGNER_TRY

}  // namespace

// Reads the fields strictly in their X.509 order, and each finish call refuses trailing data at
// its level. Fields the signer checks do not need are still parsed, since the reader has to move
// past them to reach the next one. Nothing is returned from a partly readable certificate.
Result<Certificate, std::string> decode_certificate(std::string_view der_bytes) {
  VERIDED_TRY(outer, der::read_single(der_bytes, der::tag::kSequence));
  der::Reader r(outer->content);
  VERIDED_TRY(tbs, r.expect(der::tag::kSequence));
  Certificate cert;
  cert.encoded = outer->encoded;
  der::Reader t(tbs->content);
  // Rewraps an element's error as this function's own error. It fits only Results that hold a
  // der::Element, so the other checks return their errors directly.
  auto fail = [](const Result<der::Element, std::string>& e) { return unexpected(e.error()); };
  // The version is optional because a version 1 certificate omits it. Its value is not used, only
  // skipped, so that the serial is next.
  if (auto version = t.optional(der::tag::context(0)); !version) return unexpected(version.error());
  auto serial = t.expect(der::tag::kInteger);
  if (!serial) return fail(serial);
  if (auto ok = der::check_integer(serial->content); !ok) return unexpected(ok.error());
  // Only the content bytes are kept, without tag and length; signer_identifier_matches compares
  // them byte for byte with the serial in the token.
  cert.serial = serial->content;
  if (auto sig = decode_algorithm(t); !sig) return unexpected(sig.error());
  auto issuer = t.expect(der::tag::kSequence);
  if (!issuer) return fail(issuer);
  cert.issuer = issuer->encoded;
  auto validity = t.expect(der::tag::kSequence);
  if (!validity) return fail(validity);
  auto subject = t.expect(der::tag::kSequence);
  if (!subject) return fail(subject);
  auto spki = t.expect(der::tag::kSequence);
  if (!spki) return fail(spki);
  // Kept with its SEQUENCE header because parse_spki hands it to d2i_PUBKEY, which expects the
  // whole structure.
  cert.spki = spki->encoded;
  der::Reader sr(spki->content);
  VERIDED_TRY(key_alg, decode_algorithm(sr));
  cert.key_algorithm = *key_alg;
  auto bits = sr.expect(der::tag::kBitString);
  if (!bits) return fail(bits);
  // The first content byte of a BIT STRING counts the unused bits at its end, and a key is made of
  // whole bytes, so it must be 0. Content 00 04 ... therefore gives key bits starting at 04.
  if (bits->content.empty() || bits->content[0] != 0) return unexpected(std::string("public key BIT STRING has unused bits"));
  cert.public_key_bits = bits->content.substr(1);
  if (auto done = sr.finish("SubjectPublicKeyInfo"); !done) return unexpected(done.error());
  // The two optional unique identifiers sit between the key and the extensions. They are read and
  // dropped, as otherwise the [3] lookup would meet them first.
  for (std::uint8_t unique : {der::tag::context(1, false), der::tag::context(2, false)}) {
    if (auto uid = t.optional(unique); !uid) return unexpected(uid.error());
  }
  VERIDED_TRY(extensions, t.optional(der::tag::context(3)));
  // Without the [3] field, extensions stays unset and not an empty list. Such a certificate can
  // match a token only by issuer and serial, and it then fails the key usage check.
  if (*extensions) {
    VERIDED_TRY(list, decode_extensions((*extensions)->content));
    cert.extensions = std::move(*list);
  }
  if (auto done = t.finish("TBSCertificate"); !done) return unexpected(done.error());
  if (auto alg = decode_algorithm(r); !alg) return unexpected(alg.error());
  if (auto value = r.expect(der::tag::kBitString); !value) return fail(value);
  if (auto done = r.finish("Certificate"); !done) return unexpected(done.error());
  return cert;
}

// A signer is named either by issuer and serial or by subject key identifier, and the first form
// decides alone when present. Issuer names are compared as encoded bytes, so an equivalent name
// encoded differently does not match.
bool signer_identifier_matches(const SignerIdentifier& sid, const Certificate& cert) {
  if (sid.issuer) return sid.serial == cert.serial && *sid.issuer == cert.issuer;
  if (!sid.key_id) return false;
  const Extension* ski = first_extension(cert, kSubjectKeyId);
  if (ski == nullptr) return false;
  // The key identifier is wrapped twice: decode_extensions removed the outer OCTET STRING, and
  // this removes the inner one. A value of 04 14 and 20 more bytes yields those 20 bytes for
  // comparison. An undecodable value counts as no match.
  auto octets = der::read_single(ski->value, der::tag::kOctetString);
  return octets && octets->content == *sid.key_id;
}

Result<Certificate, VrixError> select_signer_certificate(const SignedData& signed_data, const SignerInfo& signer,
                                                         const TsaConfig& config) {
  // A pin replaces the search altogether: the token's own certificates are not looked at, and
  // there is no fallback to them when the pin does not match.
  if (config.pinned_cert) {
    auto pinned = decode_certificate(*config.pinned_cert);
    if (!pinned) return unexpected(signer_error("decode pinned TSA certificate: " + pinned.error()));
    if (!signer_identifier_matches(signer.sid, *pinned)) {
      return unexpected(signer_error("pinned TSA certificate does not match the token's SignerInfo"));
    }
    return std::move(*pinned);
  }
  if (!signed_data.certificates) {
    return unexpected(signer_error("token embeds no certificates and no certificate was pinned"));
  }
  for (std::string_view encoded : *signed_data.certificates) {
    // An embedded certificate that cannot be decoded is passed over, because the token may carry
    // others besides the signer's. The first match is used, and if there is none the loop ends in
    // the error below.
    auto cert = decode_certificate(encoded);
    if (cert && signer_identifier_matches(signer.sid, *cert)) return std::move(*cert);
  }
  return unexpected(signer_error("no embedded certificate matches the token's SignerInfo identifier"));
}

// Requires the Extended Key Usage extension to be present, critical and to list time stamping.
// Each condition has its own message, so a refusal shows which one failed.
Result<void, VrixError> check_timestamping_eku(const Certificate& cert) {
  if (!cert.extensions) return unexpected(signer_error("signer certificate has no extensions (missing time-stamping EKU)"));
  const Extension* eku = first_extension(cert, kExtKeyUsage);
  if (eku == nullptr) return unexpected(signer_error("signer certificate lacks the Extended Key Usage extension"));
  if (!eku->critical) return unexpected(signer_error("signer certificate's Extended Key Usage extension is not critical"));
  auto seq = der::read_single(eku->value, der::tag::kSequence);
  if (!seq) return unexpected(signer_error("decode Extended Key Usage: " + seq.error()));
  der::Reader r(seq->content);
  bool found = false;
  while (!r.at_end()) {
    auto oid = r.expect(der::tag::kOid);
    if (!oid) return unexpected(signer_error("decode Extended Key Usage: " + oid.error()));
    auto text = der::oid_text(oid->content);
    if (!text) return unexpected(signer_error("decode Extended Key Usage: " + text.error()));
    // The loop goes on after a match, so a malformed later entry still fails the check. An empty
    // list leaves found false and is refused.
    found = found || *text == kTimeStamping;
  }
  if (!found) return unexpected(signer_error("signer certificate's Extended Key Usage does not include id-kp-timeStamping"));
  return {};
}

// Links the content to the key in two steps: the message-digest attribute must equal the hash of
// econtent, and the signature must cover the attributes. Neither is enough alone, since the
// signature never touches econtent directly. Tokens signed without attributes are therefore
// refused at the start.
Result<void, VrixError> verify_signer_info(const SignerInfo& signer, const Certificate& cert, std::string_view econtent) {
  if (!signer.signed_attrs) return unexpected(signer_error("SignerInfo has no signedAttrs (unsupported direct-signature token)"));
  VERIDED_TRY(content_type, signed_attribute_value(*signer.signed_attrs, kContentTypeAttr));
  auto type_element = der::read_single(*content_type, der::tag::kOid);
  if (!type_element) return unexpected(signer_error("decode content-type attribute: " + type_element.error()));
  auto type_oid = der::oid_text(type_element->content);
  if (!type_oid) return unexpected(signer_error("decode content-type attribute: " + type_oid.error()));
  // The content type is itself a signed attribute, so this check keeps a signature made over some
  // other kind of CMS content from passing as one over a time stamp.
  if (*type_oid != kOidTstInfo) return unexpected(signer_error("signedAttrs content-type is not id-ct-TSTInfo: " + *type_oid));
  VERIDED_TRY(digest_attr, signed_attribute_value(*signer.signed_attrs, kMessageDigestAttr));
  auto digest_octets = der::read_single(*digest_attr, der::tag::kOctetString);
  if (!digest_octets) return unexpected(signer_error("decode message-digest attribute: " + digest_octets.error()));
  // This hash uses the signer's digest_algorithm, while the digest for the signature comes from
  // choose_scheme; the two may differ.
  VERIDED_TRY(digest, digest_for_algorithm(signer.digest_algorithm, econtent));
  if (digest_octets->content != *digest) {
    return unexpected(signer_error("signedAttrs message-digest does not match the token eContent"));
  }
  // The result is a SET header followed by the ordered attributes, and signed_attrs is the bare
  // content. For 100 bytes of attributes the encoding is 31 64 and 100 bytes more, so the suffix
  // test below compares exactly those 100 bytes and holds only if they were already in order.
  auto encoded = reencode_signed_attrs(*signer.signed_attrs);
  if (!encoded) return unexpected(signer_error("re-encode signedAttrs: " + encoded.error()));
  // The signature covers the DER form only; the same attributes in another order would be a
  // second encoding of the token that verifies too, so the token must carry the DER form.
  if (!std::string_view(*encoded).ends_with(*signer.signed_attrs))
    return unexpected(signer_error("signedAttrs are not in DER order"));
  return verify_tsa_signature(signer, cert, *encoded);
}

}  // namespace verided::vrix::rfc3161
