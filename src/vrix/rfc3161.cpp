/*
 * Time-stamp requests are built here, the token is taken out of the authority's response, and a
 * token is checked against the payload hash, issue time and nonce it should cover. The nonce
 * returned by build_request is the one to pass to verify_timestamp_token once
 * parse_timestamp_response has yielded the token. The decoders walk nested DER elements and fail
 * with plain strings, which in_context turns into errors naming the step. TstInfo and ContentInfo
 * hold views into the token bytes, so those bytes must outlive them.
 */
#include "vrix/rfc3161.hpp"

#include <limits>

#include "core/result_try.hpp"
#include "crypto/random.hpp"
#include "observability/diag.hpp"
#include "vrix/der.hpp"
#include "vrix/internal/rfc3161_cms.hpp"

namespace verided::vrix::rfc3161 {

namespace {

constexpr std::string_view kSignedDataOid = "1.2.840.113549.1.7.2";
// AlgorithmIdentifier { sha256, NULL }.
constexpr std::string_view kSha256AlgorithmId("\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00", 15);

VrixError tsa_error(std::string text) { return errors::Rfc3161{std::move(text)}; }

// Prefixes a decoder's message with the step that failed, as in "decode SignedData: ...", and
// moves a success through unchanged.
template <class T>
Result<T, VrixError> in_context(std::string_view context, Result<T, std::string> r) {
  if (!r) return unexpected(tsa_error(std::string(context) + ": " + r.error()));
  return std::move(*r);
}

// Propagates the first decoding failure out of a function returning Result<_, std::string>.
#define VRIX_DER_TRY(var, expr)                      \
  auto var = (expr);                                 \
  if (!var) return unexpected(std::move(var.error()))

// The fields that check_imprint_time_nonce compares. gen_time counts seconds on the epoch of
// UtcNanos, and a missing nonce stays distinct from a nonce of 0.
struct TstInfo {
  std::string imprint_algorithm;
  std::string_view hashed_message;
  std::int64_t gen_time = 0;
  std::optional<std::uint64_t> nonce;
};

// Reads the elements in the fixed order of the ASN.1 sequence, so reordering these steps breaks
// decoding. Elements that are not stored, such as the policy and the serial number, must still be
// well formed.
Result<TstInfo, std::string> decode_tst_info(std::string_view der_bytes) {
  VRIX_DER_TRY(seq, der::read_single(der_bytes, der::tag::kSequence));
  der::Reader r(seq->content);
  TstInfo out;
  VRIX_DER_TRY(version, r.expect(der::tag::kInteger));
  VRIX_DER_TRY(version_value, der::integer_u64(version->content));
  // The version is bounded to one byte and then dropped: 255 passes and 256 is refused.
  if (*version_value > 255) return unexpected(std::string("TSTInfo version out of range"));
  VRIX_DER_TRY(policy, r.expect(der::tag::kOid));
  VRIX_DER_TRY(policy_text, der::oid_text(policy->content));
  VRIX_DER_TRY(imprint, r.expect(der::tag::kSequence));
  {
    der::Reader ir(imprint->content);
    VRIX_DER_TRY(alg, decode_algorithm(ir));
    out.imprint_algorithm = alg->oid;
    VRIX_DER_TRY(hashed, ir.expect(der::tag::kOctetString));
    out.hashed_message = hashed->content;
    VRIX_DER_TRY(done, ir.finish("MessageImprint"));
  }
  VRIX_DER_TRY(serial, r.expect(der::tag::kInteger));
  // A serial number may be wider than 64 bits, so its encoding is checked without converting it to
  // an integer.
  VRIX_DER_TRY(serial_ok, der::check_integer(serial->content));
  VRIX_DER_TRY(gen_time, r.expect(der::tag::kGeneralizedTime));
  VRIX_DER_TRY(seconds, der::generalized_time(gen_time->content));
  out.gen_time = *seconds;
  VRIX_DER_TRY(accuracy, r.optional(der::tag::kSequence));
  VRIX_DER_TRY(ordering, r.optional(der::tag::kBoolean));
  // The flag only has to be a valid boolean; its value plays no part in the result.
  if (*ordering) {
    VRIX_DER_TRY(flag, der::boolean((*ordering)->content));
  }
  VRIX_DER_TRY(nonce, r.optional(der::tag::kInteger));
  if (*nonce) {
    // A nonce wider than 64 bits fails the whole decode, even when the caller expects no nonce.
    // The requests built here use at most 64 bits.
    VRIX_DER_TRY(value, der::integer_u64((*nonce)->content));
    out.nonce = *value;
  }
  VRIX_DER_TRY(tsa, r.optional(der::tag::context(0)));
  VRIX_DER_TRY(extensions, r.optional(der::tag::context(1)));
  VRIX_DER_TRY(done, r.finish("TSTInfo"));
  return out;
}

// The signer is named in one of two ways, told apart by the tag: a SEQUENCE holds issuer and
// serial number, and any other tag must be the [0] key identifier. The issuer is kept with its
// header, while the serial number and key identifier are kept as content bytes only.
Result<SignerInfo, std::string> decode_signer_info(const der::Element& e) {
  der::Reader r(e.content);
  SignerInfo out;
  VRIX_DER_TRY(version, r.expect(der::tag::kInteger));
  if (r.peek_tag() == der::tag::kSequence) {
    VRIX_DER_TRY(ias, r.next());
    der::Reader ir(ias->content);
    VRIX_DER_TRY(issuer, ir.expect(der::tag::kSequence));
    VRIX_DER_TRY(serial, ir.expect(der::tag::kInteger));
    VRIX_DER_TRY(serial_ok, der::check_integer(serial->content));
    VRIX_DER_TRY(done, ir.finish("IssuerAndSerialNumber"));
    out.sid.issuer = issuer->encoded;
    out.sid.serial = serial->content;
  } else {
    VRIX_DER_TRY(ski, r.expect(der::tag::context(0, false)));
    out.sid.key_id = ski->content;
  }
  VRIX_DER_TRY(digest, decode_algorithm(r));
  out.digest_algorithm = *digest;
  VRIX_DER_TRY(attrs, r.optional(der::tag::context(0)));
  // CMS computes the signature over these attributes under a SET tag, not the [0] tag found here.
  // What is kept is the content without either header.
  if (*attrs) out.signed_attrs = (*attrs)->content;
  VRIX_DER_TRY(sig_alg, decode_algorithm(r));
  out.signature_algorithm = *sig_alg;
  VRIX_DER_TRY(signature, r.expect(der::tag::kOctetString));
  out.signature = signature->content;
  VRIX_DER_TRY(unsigned_attrs, r.optional(der::tag::context(1)));
  VRIX_DER_TRY(done, r.finish("SignerInfo"));
  return out;
}

Result<SignedData, std::string> decode_signed_data(std::string_view der_bytes) {
  VRIX_DER_TRY(seq, der::read_single(der_bytes, der::tag::kSequence));
  der::Reader r(seq->content);
  SignedData out;
  VRIX_DER_TRY(version, r.expect(der::tag::kInteger));
  VRIX_DER_TRY(digests, r.expect(der::tag::kSet));
  VRIX_DER_TRY(encap, r.expect(der::tag::kSequence));
  {
    der::Reader er(encap->content);
    VRIX_DER_TRY(type, er.expect(der::tag::kOid));
    VRIX_DER_TRY(type_text, der::oid_text(type->content));
    out.e_content_type = *type_text;
    VRIX_DER_TRY(wrapped, er.optional(der::tag::context(0)));
    // The content sits in an OCTET STRING inside the [0] wrapper, so two layers come off. A
    // missing wrapper is no error here; e_content stays empty and verify_timestamp_token refuses
    // it.
    if (*wrapped) {
      VRIX_DER_TRY(octets, der::read_single((*wrapped)->content, der::tag::kOctetString));
      out.e_content = octets->content;
    }
    VRIX_DER_TRY(done, er.finish("EncapsulatedContentInfo"));
  }
  VRIX_DER_TRY(certs, r.optional(der::tag::context(0)));
  if (*certs) {
    // Set as soon as the field is present, so a present but empty certificate set differs from an
    // absent one.
    out.certificates.emplace();
    der::Reader cr((*certs)->content);
    while (!cr.at_end()) {
      VRIX_DER_TRY(choice, cr.next());
      // Other certificate formats are skipped; only plain X.509 certificates count.
      if (choice->tag == der::tag::kSequence) out.certificates->push_back(choice->encoded);
    }
  }
  VRIX_DER_TRY(crls, r.optional(der::tag::context(1)));
  VRIX_DER_TRY(signers, r.expect(der::tag::kSet));
  der::Reader sr(signers->content);
  // Any number of signers is decoded, none included; verify_timestamp_token insists on exactly
  // one.
  while (!sr.at_end()) {
    VRIX_DER_TRY(element, sr.expect(der::tag::kSequence));
    VRIX_DER_TRY(info, decode_signer_info(*element));
    out.signer_infos.push_back(std::move(*info));
  }
  VRIX_DER_TRY(done, r.finish("SignedData"));
  return out;
}

struct ContentInfo {
  std::string content_type;
  std::string_view content;  // the [0] EXPLICIT element's inner encoding
};

// `content` is a view into der_bytes, and the content type is returned as found for the caller to
// judge.
Result<ContentInfo, std::string> decode_content_info(std::string_view der_bytes) {
  VRIX_DER_TRY(seq, der::read_single(der_bytes, der::tag::kSequence));
  der::Reader r(seq->content);
  VRIX_DER_TRY(type, r.expect(der::tag::kOid));
  VRIX_DER_TRY(type_text, der::oid_text(type->content));
  VRIX_DER_TRY(wrapped, r.expect(der::tag::context(0)));
  VRIX_DER_TRY(done, r.finish("ContentInfo"));
  return ContentInfo{*type_text, wrapped->content};
}

#undef VRIX_DER_TRY

std::string tsa_nonce_text(std::optional<std::uint64_t> nonce) {
  return nonce ? "Some(" + std::to_string(*nonce) + ")" : std::string("None");
}

// Gives the absolute difference without signed overflow. If the subtraction itself overflows, the
// result is the largest 64-bit value. A negative difference is shifted by one before it is
// negated, because the smallest int64 has no positive counterpart: -5 becomes -4, then 4, then 5.
std::uint64_t tsa_distance(std::int64_t g, std::int64_t i) {
  std::int64_t diff = 0;
  if (__builtin_sub_overflow(g, i, &diff)) return std::numeric_limits<std::uint64_t>::max();
  return diff < 0 ? static_cast<std::uint64_t>(-(diff + 1)) + 1 : static_cast<std::uint64_t>(diff);
}

// Runs the imprint, time and nonce checks in that order, and the first mismatch decides the error
// text.
Result<void, VrixError> check_imprint_time_nonce(const TstInfo& tst, const Digest& payload_hash,
                                                 core::UtcNanos issued_at, std::optional<std::uint64_t> expected_nonce,
                                                 const TsaConfig& config) {
  if (tst.imprint_algorithm != kOidSha256) {
    return unexpected(tsa_error("token messageImprint hash algorithm is not SHA-256: " + tst.imprint_algorithm));
  }
  // The length test has to come first: std::equal takes its count from payload_hash alone and
  // would read past the end of a shorter hashed_message.
  if (tst.hashed_message.size() != payload_hash.size() ||
      !std::equal(payload_hash.begin(), payload_hash.end(), tst.hashed_message.begin(),
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
    return unexpected(tsa_error("token messageImprint does not match the block payload_hash"));
  }
  const std::int64_t g = tst.gen_time;
  // genTime is held in whole seconds, so issued_at is floored to match: 10.9 s counts as 10.
  // Flooring also moves instants before the epoch to the earlier second, where a plain cast would
  // round towards zero.
  const std::int64_t i =
      std::chrono::floor<std::chrono::seconds>(issued_at.time_since_epoch()).count();
  const std::uint64_t d = tsa_distance(g, i);
  // The tolerance is inclusive and applies in both directions: with 300, a token 300 s early or
  // late passes and one 301 s away is refused.
  if (d > config.gen_time_tolerance_secs) {
    return unexpected(tsa_error("token genTime (" + std::to_string(g) + ") differs from issued_at (" +
                                std::to_string(i) + ") by " + std::to_string(d) + "s, exceeding tolerance " +
                                std::to_string(config.gen_time_tolerance_secs) + "s"));
  }
  // An instant holds the years 0000 to 9999; a genTime beyond them names no instant.
  constexpr std::int64_t kLastInstantSecond = 253402300799;
  if (g > kLastInstantSecond) return unexpected(tsa_error("token genTime is not a valid timestamp"));
  // With an expected nonce, a token that carries none is a mismatch too. Without one, whatever
  // nonce the token has is accepted.
  if (expected_nonce && tst.nonce != expected_nonce) {
    return unexpected(tsa_error("token nonce " + tsa_nonce_text(tst.nonce) + " does not echo the request nonce " +
                                std::to_string(*expected_nonce)));
  }
  return {};
}

}  // namespace

// The body is put together in the order TimeStampReq prescribes: version 1, imprint, optional
// policy, optional nonce, then the certificate flag. The nonce is also returned beside the
// encoding, since the later echo check needs it.
Result<TimestampRequest, VrixError> build_request(const Digest& payload_hash, const TsaConfig& config) {
  std::string body = der::encode_u64(1);
  std::string imprint(kSha256AlgorithmId);
  imprint += der::encode(der::tag::kOctetString,
                         std::string_view(reinterpret_cast<const char*>(payload_hash.data()), payload_hash.size()));
  body += der::encode(der::tag::kSequence, imprint);
  if (config.req_policy) {
    auto policy = der::encode_oid(*config.req_policy);
    if (!policy) return unexpected(tsa_error("encode TimeStampReq: " + policy.error()));
    body += *policy;
  }
  TimestampRequest out;
  if (config.use_nonce) {
    std::array<std::uint8_t, 8> bytes{};
    // A failure of the system's random source is reported as an internal error, not as a
    // time-stamp error, and no request is produced.
    if (auto filled = crypto::os_random(bytes); !filled) {
      return unexpected(VrixError(errors::Internal{filled.error().message}));
    }
    std::uint64_t nonce = 0;
    // The first random byte becomes the lowest, whatever the host's byte order: 01 02 followed by
    // six zero bytes gives 0x0201, or 513.
    for (std::size_t k = 0; k < bytes.size(); ++k) nonce |= static_cast<std::uint64_t>(bytes[k]) << (8 * k);
    body += der::encode_u64(nonce);
    out.nonce = nonce;
  }
  // DER for certReq TRUE, which asks the authority to put its signing certificate into the token.
  // The append stops at a zero byte, so this form suits only a literal without one.
  body += "\x01\x01\xff";
  out.der = der::encode(der::tag::kSequence, body);
  return out;
}

// Decodes the whole response before judging the status, so a malformed refusal is reported as a
// decoding error. The token is returned as a string of its own and does not depend on `body`
// afterwards.
Result<std::string, VrixError> parse_timestamp_response(std::string_view body) {
  constexpr std::string_view kContext = "decode TimeStampResp";
  auto fail = [&](const std::string& why) { return unexpected(tsa_error(std::string(kContext) + ": " + why)); };
  auto outer = der::read_single(body, der::tag::kSequence);
  if (!outer) return fail(outer.error());
  der::Reader r(outer->content);
  auto status_info = r.expect(der::tag::kSequence);
  if (!status_info) return fail(status_info.error());
  der::Reader sr(status_info->content);
  auto status = sr.expect(der::tag::kInteger);
  if (!status) return fail(status.error());
  auto status_value = der::integer_u64(status->content);
  if (!status_value || *status_value > UINT32_MAX) return fail("PKIStatus is not an unsigned 32-bit integer");
  std::string status_text;
  auto free_text = sr.optional(der::tag::kSequence);
  if (!free_text) return fail(free_text.error());
  if (*free_text) {
    der::Reader fr((*free_text)->content);
    // Only the first status string is read, for use in the refusal text. An empty list is accepted
    // and leaves that text empty.
    if (!fr.at_end()) {
      auto first = fr.expect(der::tag::kUtf8String);
      if (!first) return fail(first.error());
      status_text = std::string(first->content);
    }
  }
  auto fail_info = sr.optional(der::tag::kBitString);
  if (!fail_info) return fail(fail_info.error());
  if (auto done = sr.finish("PKIStatusInfo"); !done) return fail(done.error());
  // Optional at this stage because a refusal comes without a token; the granted case checks for it
  // below.
  auto token = r.optional(der::tag::kSequence);
  if (!token) return fail(token.error());
  if (auto done = r.finish("TimeStampResp"); !done) return fail(done.error());
  // PKIStatus 0 means granted and 1 granted with modifications. From 2 upwards the response is
  // refused, even if it contains a token.
  if (*status_value > 1) {
    return unexpected(tsa_error("TSA did not grant the timestamp (PKIStatus=" + std::to_string(*status_value) +
                                "): " + status_text));
  }
  if (!*token) {
    return unexpected(
        tsa_error("TSA returned granted PKIStatus=" + std::to_string(*status_value) + " but no TimeStampToken"));
  }
  // The element was read as strict DER, so its bytes are its DER encoding.
  return std::string((*token)->encoded);
}

// Works from the outside in: container type, signed data, time-stamp content, strict encoding,
// then the match with payload, time and nonce, and last the signer. Each stage uses what the one
// before it decoded, and the first failure is returned.
Result<CheckedTimestamp, VrixError> verify_timestamp_token(std::string_view token_der, const Digest& payload_hash,
                                                         core::UtcNanos issued_at,
                                                         std::optional<std::uint64_t> expected_nonce,
                                                         const TsaConfig& config) {
  VERIDED_TRY(info, in_context("decode token ContentInfo", decode_content_info(token_der)));
  if (info->content_type != kSignedDataOid) {
    return unexpected(tsa_error("token contentType is not id-signedData: " + info->content_type));
  }
  VERIDED_TRY(signed_data, in_context("decode SignedData", decode_signed_data(info->content)));
  if (signed_data->e_content_type != kOidTstInfo) {
    return unexpected(tsa_error("SignedData eContentType is not id-ct-TSTInfo: " + signed_data->e_content_type));
  }
  if (!signed_data->e_content) return unexpected(tsa_error("SignedData carries no eContent"));
  VERIDED_TRY(tst, in_context("decode TSTInfo", decode_tst_info(*signed_data->e_content)));
  // The parts read above are strict DER; the rest (embedded certificates, attributes,
  // extensions) must be too, or the token kept would be one that DER readers refuse.
  if (auto ok = der::check_der(token_der); !ok) return unexpected(tsa_error("token is not DER: " + ok.error()));
  // To a DER walk over the token, the eContent is an opaque OCTET STRING, so the structure inside
  // needs a check of its own.
  if (auto ok = der::check_der(*signed_data->e_content); !ok)
    return unexpected(tsa_error("TSTInfo is not DER: " + ok.error()));
  if (auto ok = check_imprint_time_nonce(*tst, payload_hash, issued_at, expected_nonce, config); !ok) {
    return unexpected(ok.error());
  }
  // The empty case must be refused before front() is called below.
  if (signed_data->signer_infos.empty()) return unexpected(tsa_error("token has no SignerInfo"));
  if (signed_data->signer_infos.size() > 1) {
    return unexpected(tsa_error("token has multiple SignerInfos (expected exactly one)"));
  }
  const SignerInfo& signer = signed_data->signer_infos.front();
  // The certificate is chosen first, then checked for the time-stamping key usage, and only then
  // used to verify the signature over the eContent.
  VERIDED_TRY(cert, select_signer_certificate(*signed_data, signer, config));
  if (auto ok = check_timestamping_eku(*cert); !ok) return unexpected(ok.error());
  if (auto ok = verify_signer_info(signer, *cert, *signed_data->e_content); !ok) return unexpected(ok.error());
  const bool pinned = config.pinned_cert.has_value();
  // A missing pinned certificate is not an error: the token still passes, with a warning and
  // `pinned` false in the result.
  if (!pinned) {
    observability::emit(observability::Level::Warn, "vrix::rfc3161",
                        "time-stamp token checked against the certificate it embeds; without a pinned certificate "
                        "it is intact but unverified: it proves nothing about which authority time-stamped",
                        {});
  }
  // The time returned is the token's genTime in whole seconds, not issued_at, and the two may
  // differ by up to the tolerance.
  return CheckedTimestamp{core::UtcNanos(std::chrono::seconds(tst->gen_time)), pinned};
}

}  // namespace verided::vrix::rfc3161
