// The SAML 2.0 service provider of a provider: the SP metadata document, the login URL
// carrying an unsigned AuthnRequest, and the consumption of the identity provider's
// response (XML or base64) into a checked assertion: signature (through the verifier),
// issuer, audience, validity window with 120 seconds of skew, the response's Destination
// and the subject confirmation's Recipient against the ACS URL, and a second use of an
// assertion refused while it is valid. The handler is shared by any number of threads; the
// replay cache has its own lock.
#pragma once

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
  std::optional<UtcInstant> not_before;
  std::optional<UtcInstant> not_on_or_after;
  std::optional<std::string> session_index;
  std::map<std::string, std::vector<std::string>> attributes;
  UtcInstant issue_instant{};
  bool signature_verified = false;
  // Checked against the ACS URL and the clock, then not used further.
  std::optional<std::string> response_destination;
  std::vector<std::pair<std::optional<std::string>, std::optional<UtcInstant>>> confirmations;
};

// Assertion ids already consumed, each kept until its assertion can no longer be accepted.
// Bounded: when full, the entry that expires first makes room.
class SamlReplayCache {
 public:
  static constexpr std::size_t kCapacity = 10000;
  // False when the id was seen and is still remembered; otherwise remembers it.
  bool admit(const std::string& id, UtcInstant keep_until, UtcInstant now);

 private:
  std::mutex mu_;
  std::map<std::string, UtcInstant> seen_;
};

class SamlHandler {
 public:
  explicit SamlHandler(SSOConfig config) : config_(std::move(config)) {}

  const SSOConfig& config() const { return config_; }
  std::int64_t clock_skew_seconds() const { return kSamlClockSkewSeconds; }

  std::string metadata_xml() const;
  Result<std::string, SSOError> login_url(std::string_view request_id) const;
  // The issuer is compared only when one is configured, the audience only when the
  // assertion restricts it.
  Result<void, SSOError> validate_assertion(const SamlAssertion& assertion) const;
  SamlReplayCache& replay_cache() const { return replay_; }

 private:
  SSOConfig config_;
  mutable SamlReplayCache replay_;
};

Result<SamlAssertion, SSOError> saml_handle_response(const SamlHandler& handler, std::string_view payload);
ClaimsMap saml_assertion_claims(const SamlAssertion& assertion);
SSOSession saml_build_session(SSOUser user, const SamlAssertion& assertion);

std::string xml_escape(std::string_view text);
// "2024-01-02 03:04:05.250 UTC".
std::string utc_display(UtcInstant t);

}  // namespace verided::enterprise::sso
