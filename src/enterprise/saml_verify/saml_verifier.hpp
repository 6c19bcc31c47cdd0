// verify_saml_response: accepts a SAML response only when it carries exactly one assertion
// with one enveloped XML signature whose single same-document reference names that
// assertion, made with an allow-listed algorithm by the one pinned IdP certificate, and only
// then returns the assertion's fields. Every field comes from the assertion whose canonical
// form was digested; of the enclosing response only its Destination, its InResponseTo and its
// top-level status code are read, and whether the response itself carries a signature of the
// same certificate over all of it. Unless it does, these may only refuse: the caller binds a
// login to nothing outside a signature. A pure function of its inputs and the clock; any
// thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace verided::enterprise::saml_verify {

inline constexpr std::size_t kMaxSamlDocumentBytes = 1048576;

class SamlVerifyError {
 public:
  enum class Kind {
    MalformedXml,
    PayloadTooLarge,
    AssertionCount,
    NotSigned,
    MalformedSignature,
    DisallowedAlgorithm,
    SignatureWrapping,
    DigestMismatch,
    CertificateParse,
    CertificateValidity,
    SignatureInvalid,
    NoCertificate,
  };
  SamlVerifyError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string message() const;

 private:
  Kind kind_;
  std::string detail_;
};

// One SubjectConfirmationData of the assertion's subject.
struct SubjectConfirmation {
  std::optional<std::string> recipient;
  std::optional<std::string> not_on_or_after;
  std::optional<std::string> in_response_to;
};

struct SamlAssertionFields {
  std::string id;
  std::string issuer;
  std::string name_id;
  std::vector<std::string> audiences;
  // The same audiences grouped by AudienceRestriction: each restriction must name the SP.
  std::vector<std::vector<std::string>> audience_restrictions;
  // Whether the assertion has a saml:Conditions child at all.
  bool has_conditions = false;
  std::optional<std::string> issue_instant;
  std::optional<std::string> name_id_format;
  std::optional<std::string> not_before;
  std::optional<std::string> not_on_or_after;
  std::optional<std::string> session_index;
  std::map<std::string, std::vector<std::string>> attributes;
  // Every SubjectConfirmationData under the subject's SubjectConfirmation elements.
  std::vector<SubjectConfirmation> confirmations;
  // Whether the document is a samlp:Response (a bare assertion is not).
  bool in_response = false;
  // The Destination and InResponseTo of the enclosing samlp:Response, when it has them.
  std::optional<std::string> response_destination;
  std::optional<std::string> response_in_response_to;
  // The Value of the response's top-level samlp:Status/samlp:StatusCode, when it has one.
  std::optional<std::string> response_status;
  // Whether the samlp:Response carries its own enveloped signature, naming its ID, that
  // verifies under the pinned certificate: only then are its attributes signed data.
  bool response_signed = false;
};

// Standard base64 with "=" padding, strict, after every Unicode white-space character is
// removed (values broken over lines); the failure is the decoder's reason ("Invalid padding").
Result<std::string, std::string> decode_white_spaced_base64(std::string_view text);

Result<SamlAssertionFields, SamlVerifyError> verify_saml_response(std::string_view document,
                                                                  std::string_view idp_certificate_pem);

}  // namespace verided::enterprise::saml_verify
