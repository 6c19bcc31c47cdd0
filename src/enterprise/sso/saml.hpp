// The SAML 2.0 service provider of a provider: the SP metadata document, the login URL
// carrying an unsigned AuthnRequest, and the consumption of the identity provider's
// response (XML or base64) into a checked assertion: signature (through the verifier), a
// Success status, issuer, an audience restriction naming the SP, validity window with 120
// seconds of skew, the response's Destination and the subject confirmation's Recipient
// against the ACS URL, InResponseTo against the requests this provider issued, and a second
// use of an assertion refused while it is valid. The handler is shared by any number of
// threads; the request store and the replay cache have their own locks.
//
// Both stores live in the handler, so in the provider object: several processes or workers
// serving one ACS URL each know only their own requests and assertions. They need front-end
// affinity (the response must reach the worker that made the request) or a shared store.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "enterprise/enterprise_error.hpp"
#include "enterprise/sso/sso_types.hpp"

namespace verided::enterprise::sso {

inline constexpr std::size_t kMaxSamlPayloadBytes = 2097152;
inline constexpr std::int64_t kSamlClockSkewSeconds = 120;

struct SamlAssertion {
  std::string id;
  std::string issuer;
  std::string name_id;
  std::optional<std::string> name_id_format;
  std::vector<std::string> audiences;
  std::vector<std::vector<std::string>> audience_restrictions;
  bool has_conditions = false;
  std::optional<UtcInstant> not_before;
  std::optional<UtcInstant> not_on_or_after;
  std::optional<std::string> session_index;
  std::map<std::string, std::vector<std::string>> attributes;
  UtcInstant issue_instant{};
  bool signature_verified = false;
  // Checked against the ACS URL, the issued requests and the clock, then not used further.
  bool in_response = false;
  std::optional<std::string> response_status;
  std::optional<std::string> response_destination;
  std::optional<std::string> response_in_response_to;
  struct Confirmation {
    std::optional<std::string> recipient;
    std::optional<UtcInstant> not_on_or_after;
    std::optional<std::string> in_response_to;
  };
  std::vector<Confirmation> confirmations;
};

inline constexpr std::string_view kSamlStatusSuccess = "urn:oasis:names:tc:SAML:2.0:status:Success";

// The ids of the AuthnRequests this provider sent, each kept until it is answered or its
// lifetime ends. Bounded: when full, the request issued first is forgotten (its login then
// fails and is started again); an id is never accepted that was not issued.
class SamlRequestStore {
 public:
  static constexpr std::size_t kCapacity = 10000;
  static constexpr std::chrono::seconds kLifetime{900};
  void remember(const std::string& id, UtcInstant now);
  // Whether the id names a request issued and not yet answered or expired.
  bool outstanding(const std::string& id, UtcInstant now) const;
  // Forgets the id; false when it was not outstanding (answered meanwhile by another call).
  bool take(const std::string& id, UtcInstant now);

 private:
  mutable std::mutex mu_;
  std::map<std::string, UtcInstant> expiry_;
};

// Assertion ids already consumed, each kept until its assertion can no longer be accepted.
// Bounded: when full of unexpired entries a new assertion is refused; no entry is dropped
// before its assertion expires, or a flood of fresh logins would let a captured one in again.
// One cache per provider object: workers that each build their own provider need front-end
// affinity or a shared store, or an assertion accepted by one is accepted again by another.
class SamlReplayCache {
 public:
  static constexpr std::size_t kCapacity = 10000;
  enum class Admission : std::uint8_t { Admitted, Replayed, Full };
  // Replayed when the id was seen and is still remembered, Full when no room is left;
  // otherwise remembers it.
  Admission admit(const std::string& id, UtcInstant keep_until, UtcInstant now);

 private:
  std::mutex mu_;
  std::map<std::string, UtcInstant> seen_;
};

// The SAML side of one provider: its configuration, and the requests it sent and the
// assertions it accepted, which belong to this object alone.
class SamlHandler {
 public:
  explicit SamlHandler(SSOConfig config) : config_(std::move(config)) {}

  const SSOConfig& config() const { return config_; }
  std::int64_t clock_skew_seconds() const { return kSamlClockSkewSeconds; }

  std::string metadata_xml() const;
  // Remembers the request id, which the response must name in InResponseTo.
  Result<std::string, SSOError> login_url(std::string_view request_id) const;
  // The issuer is compared only when one is configured. A response that answers a request
  // uses it up; an accepted assertion is remembered until it expires.
  Result<void, SSOError> validate_assertion(const SamlAssertion& assertion) const;
  SamlReplayCache& replay_cache() const { return replay_; }

 private:
  Result<void, SSOError> check_audience(const SamlAssertion& a) const;
  Result<void, SSOError> check_addressing(const SamlAssertion& a, UtcInstant now) const;
  Result<std::optional<std::string>, SSOError> answered_request(const SamlAssertion& a, UtcInstant now) const;

  SSOConfig config_;
  mutable SamlReplayCache replay_;
  mutable SamlRequestStore requests_;
};

Result<SamlAssertion, SSOError> saml_handle_response(const SamlHandler& handler, std::string_view payload);
inline constexpr std::string_view kSamlNameIdClaim = "nameId";
// The attributes by name and "nameId" holding the Subject NameID, which no attribute replaces.
ClaimsMap saml_assertion_claims(const SamlAssertion& assertion);
// The configured mapping with the user id read from the NameID: a SAML user is who the
// assertion's subject names, never what an attribute says.
SSOAttributeMapping saml_user_mapping(const SSOAttributeMapping& configured);
SSOSession saml_build_session(SSOUser user, const SamlAssertion& assertion);

std::string xml_escape(std::string_view text);
// "2024-01-02 03:04:05.250 UTC".
std::string utc_display(UtcInstant t);

}  // namespace verided::enterprise::sso
