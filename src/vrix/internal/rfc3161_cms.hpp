// The CMS and X.509 pieces a time-stamp token verification reads, decoded strictly from
// DER, and the signer checks that end the verification. Views point into the token's (or
// the pinned certificate's) bytes, which must outlive them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "vrix/der.hpp"
#include "vrix/error.hpp"
#include "vrix/rfc3161.hpp"

namespace verided::vrix::rfc3161 {

inline constexpr std::string_view kOidSha256 = "2.16.840.1.101.3.4.2.1";
inline constexpr std::string_view kOidTstInfo = "1.2.840.113549.1.9.16.1.4";

struct AlgorithmIdentifier {
  std::string oid;                        // dotted
  std::optional<std::string_view> parameters;  // the encoded parameters element
};

struct Extension {
  std::string oid;
  bool critical = false;
  std::string_view value;  // extnValue's octets
};

struct Certificate {
  std::string_view encoded;
  std::string_view serial;  // INTEGER content
  std::string_view issuer;  // the Name's encoding
  std::string_view spki;    // SubjectPublicKeyInfo's encoding
  AlgorithmIdentifier key_algorithm;
  std::string_view public_key_bits;  // BIT STRING content without the unused-bits byte
  std::optional<std::vector<Extension>> extensions;
};

struct SignerIdentifier {
  std::optional<std::string_view> issuer;   // issuerAndSerialNumber
  std::string_view serial;
  std::optional<std::string_view> key_id;   // subjectKeyIdentifier
};

struct SignerInfo {
  SignerIdentifier sid;
  AlgorithmIdentifier digest_algorithm;
  std::optional<std::string_view> signed_attrs;  // the [0] IMPLICIT SET's content
  AlgorithmIdentifier signature_algorithm;
  std::string_view signature;
};

struct SignedData {
  std::optional<std::vector<std::string_view>> certificates;  // encodings of plain certificates
  std::string e_content_type;
  std::optional<std::string_view> e_content;
  std::vector<SignerInfo> signer_infos;
};

// The next element of `r` as an AlgorithmIdentifier.
Result<AlgorithmIdentifier, std::string> decode_algorithm(der::Reader& r);
Result<Certificate, std::string> decode_certificate(std::string_view der);

Result<Certificate, VrixError> select_signer_certificate(const SignedData& signed_data, const SignerInfo& signer,
                                                         const TsaConfig& config);
bool signer_identifier_matches(const SignerIdentifier& sid, const Certificate& cert);
Result<void, VrixError> check_timestamping_eku(const Certificate& cert);
Result<void, VrixError> verify_signer_info(const SignerInfo& signer, const Certificate& cert, std::string_view econtent);

}  // namespace verided::vrix::rfc3161
