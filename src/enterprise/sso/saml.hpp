// The SAML 2.0 service provider of a provider: the SP metadata document, the login URL
// carrying an unsigned AuthnRequest, and the consumption of the identity provider's
// response (XML, base64 or the HTTP-POST form) into a checked assertion: signature (through
// the verifier), a Success status, issuer, an audience restriction naming the SP, validity
// window with 120 seconds of skew, the response's Destination, the bearer subject
// confirmation (Recipient the ACS URL, NotOnOrAfter), the request answered, read from
// signed data only (the assertion's confirmation, or the response when it is signed itself),
// against the request of the login state the application kept for the browser, and a second
// use of an assertion refused while it is valid, of a request while its state lives. The
// handler is shared by any number of threads; the replay cache has its own lock.
//
// The replay cache lives in the handler, so in the provider object: several processes or
// workers serving one ACS URL each know only their own assertions. They need front-end
// affinity (the response must reach the worker that made the login) or a shared store, and
// one saml_state_secret, so that each verifies the states the others issue.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
  // Whether the response itself is signed; only then is its InResponseTo a binding.
  bool response_signed = false;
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

// The login states this provider hands out: "{request id}.{expiry}.{tag}", the request id
// "_req-" and a random UUID, the expiry in Unix seconds, the tag the first 16 bytes of
// HMAC-SHA256 over the two under the provider's key, in unpadded base64url (75 bytes, under
// the 80 that RelayState may carry). The state is the AuthnRequest's ID and its RelayState:
// the application keeps it in the session of the browser that starts the login and hands
// it back with the response, which must answer that very request. Nothing is stored, so no
// number of login URLs can push out another browser's pending login.
class SamlStateKey {
 public:
  static constexpr std::chrono::seconds kLifetime{900};
  static constexpr std::string_view kPrefix = "_req-";
  explicit SamlStateKey(std::string key) : key_(std::move(key)) {}
  SamlStateKey(const SamlStateKey&) = default;
  SamlStateKey& operator=(const SamlStateKey&) = default;
  ~SamlStateKey();

  std::string issue(std::string_view request_id, UtcInstant now) const;
  // Whether the text has the form of an issued state ("_req-" and two dots): such a state
  // must verify; any other text is a state the application chose itself.
  static bool is_issued_form(std::string_view state);
  // An issued state that this key made and whose lifetime has not ended.
  Result<void, SSOError> check(std::string_view state, UtcInstant now) const;

 private:
  std::string tag(std::string_view signed_part) const;
  std::string key_;
};

// Assertions already consumed, and the requests they answered, each kept as a digest and
// an expiry: an assertion until it can no longer be accepted, a request until its login
// state can no longer be handed back, whichever is later. Expired entries are dropped. The
// store is bounded by what it costs (`memory_budget` bytes, `capacity` logins), by issuer
// and by owner: one owner (issuer and NameID, or for a transient NameID the IdP account or
// session it came from) holds at most `per_subject` logins, one issuer at most
// `per_issuer`; past that the next login of that owner or issuer is refused, and no one
// else's. When the store itself is full a new login is refused rather than an unexpired
// entry forgotten, or a flood would let a captured assertion in again. One cache per
// provider object: workers that each build their own provider need front-end affinity or
// a shared store.
class SamlReplayCache {
 public:
  struct Limits {
    std::size_t capacity = 1000000;
    std::size_t per_subject = 16;
    std::size_t per_issuer = 1000000;
    std::size_t memory_budget = std::size_t{64} << 20;
  };
  // One accepted login: whose share it counts against, its issuer, which assertion and
  // until when, the request it answered (none when unsolicited) and until when.
  struct Use {
    std::string owner;
    std::string issuer;
    std::string assertion_id;
    UtcInstant assertion_until{};
    std::optional<std::string> request_id;
    UtcInstant request_until{};
  };
  enum class Admission : std::uint8_t { Admitted, Replayed, Answered, SubjectFull, IssuerFull, Full };
  // What one entry (an assertion's or a request's digest) is reckoned to cost at most; the
  // budget pays for that many.
  static std::size_t bytes_per_entry();

  SamlReplayCache() : SamlReplayCache(Limits{}) {}
  explicit SamlReplayCache(Limits limits);
  const Limits& limits() const { return limits_; }
  // The most entries the budget pays for.
  std::size_t max_entries() const { return max_entries_; }
  // Replayed when the assertion is still remembered, Answered when the request is,
  // SubjectFull when the owner holds its share, IssuerFull when the issuer does, Full when
  // no room is left; otherwise remembers the use and counts it against both shares.
  Admission admit(const Use& use, UtcInstant now);
  // What admit would answer now, remembering nothing.
  Admission check(const Use& use, UtcInstant now);
  // A login refused after its checks: its assertion is remembered as used, until it could
  // no longer be accepted, and counted against no share, so that logins that can never
  // succeed take no room of their owner's or their issuer's. Refused logins together hold
  // at most a quarter of the store (max_refused): past that Full, and nothing is kept (the
  // same login meets the same refusal again). Replayed when the assertion is remembered.
  Admission refuse(const Use& use, UtcInstant now);
  // Unexpired logins held (accepted ones; refused ones are refused()).
  std::size_t size() const;
  // Unexpired refused logins held, and the most that may be.
  std::size_t refused() const;
  std::size_t max_refused() const;
  // Digests held: a login's assertion and the request it answered, which may outlive it.
  std::size_t entries() const;
  // The bytes the store's own structures take now, as allocated.
  std::size_t memory_bytes() const;

  struct Key {
    std::uint64_t hi = 0, lo = 0;
    bool operator==(const Key&) const = default;
  };

 private:
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept { return static_cast<std::size_t>(k.lo); }
  };
  struct IdHash {
    std::size_t operator()(std::uint64_t id) const noexcept { return static_cast<std::size_t>(id); }
  };
  // One remembered digest and when it goes; an accepted login's assertion entry also
  // carries the owner and issuer whose counts it holds. An entry without an owner holds no
  // count: a request's (issuer 0) or a refused login's (issuer kRefusedEntry).
  static constexpr std::uint64_t kRefusedEntry = 1;
  struct Expiry {
    std::int64_t until = 0;
    Key key;
    std::uint64_t owner = 0;
    std::uint64_t issuer = 0;
    bool operator>(const Expiry& o) const { return until > o.until; }
  };
  void drop_expired(std::int64_t now);
  // A use's digests and the ids of its owner and issuer.
  struct UseKeys {
    Key assertion;
    std::optional<Key> request;
    std::uint64_t owner = 0;
    std::uint64_t issuer = 0;
  };
  static UseKeys keys_of(const Use& use);
  Admission check_locked(const UseKeys& keys) const;
  void release(std::unordered_map<std::uint64_t, std::uint32_t, IdHash>& counts, std::uint64_t id);
  void push(Expiry entry);

  Limits limits_;
  std::size_t max_entries_ = 0;
  mutable std::mutex mu_;
  std::unordered_set<Key, KeyHash> keys_;
  std::vector<Expiry> queue_;  // a min-heap on `until`
  std::unordered_map<std::uint64_t, std::uint32_t, IdHash> per_owner_;
  std::unordered_map<std::uint64_t, std::uint32_t, IdHash> per_issuer_;
  std::size_t logins_ = 0;
  std::size_t refused_ = 0;
};

// The SAML side of one provider: its configuration, the key of its login states and the
// assertions it accepted, which belong to this object alone.
class SamlHandler {
 public:
  SamlHandler(SSOConfig config, std::string state_key);

  const SSOConfig& config() const { return config_; }
  std::int64_t clock_skew_seconds() const { return kSamlClockSkewSeconds; }
  const SamlStateKey& state_key() const { return state_key_; }

  std::string metadata_xml() const;
  // The login URL for the request id, which is also its RelayState; nothing is remembered.
  Result<std::string, SSOError> login_url(std::string_view request_id) const;
  // The issued state of a new login of this request id, valid for SamlStateKey::kLifetime.
  std::string issue_state(std::string_view request_id) const;
  // The issuer is compared only when one is configured. With an expected state the signed
  // assertion (or the signed response) must answer the request it names; without one only an
  // unsolicited assertion (when IdP-initiated login is allowed) signs a user in. A used
  // assertion, an answered request and a full share refuse it here; nothing is remembered
  // yet. The request it answers, if any.
  Result<std::optional<std::string>, SSOError> validate_assertion(const SamlAssertion& assertion,
                                                                  std::optional<std::string_view> expected_state) const;
  // The user of a validated assertion, by the configured mapping. An accepted login is
  // remembered and counted against its owner's and its issuer's shares: the assertion until
  // it expires, the request it answered for as long as a state lives
  // (SamlStateKey::kLifetime), or longer when the assertion outlives that. A login the
  // mapping refuses keeps its assertion used all the same, counted against neither share.
  Result<SSOUser, SSOError> sign_in(const SamlAssertion& assertion, const std::optional<std::string>& request) const;
  SamlReplayCache& replay_cache() const { return replay_; }

 private:
  Result<void, SSOError> check_audience(const SamlAssertion& a) const;
  Result<void, SSOError> check_addressing(const SamlAssertion& a, UtcInstant now) const;
  Result<std::optional<std::string>, SSOError> answered_request(const SamlAssertion& a,
                                                                std::optional<std::string_view> expected_state) const;
  SamlReplayCache::Use use_of(const SamlAssertion& a, const std::optional<std::string>& request,
                              UtcInstant now) const;
  Result<void, SSOError> admission_error(SamlReplayCache::Admission admission, const SamlAssertion& a,
                                         const std::optional<std::string>& request) const;
  Result<void, SSOError> remember(const SamlAssertion& a, const std::optional<std::string>& request,
                                  UtcInstant now) const;
  void remember_refused(const SamlAssertion& a, UtcInstant now) const;
  // The key a login's share is counted under, and how a refusal names it.
  struct Owner {
    std::string key;
    std::string shown;
  };
  Owner owner_of(const SamlAssertion& a) const;

  SSOConfig config_;
  SamlStateKey state_key_;
  mutable SamlReplayCache replay_;
};

// The callback body as the HTTP-POST binding delivers it (application/x-www-form-urlencoded
// fields SAMLResponse and RelayState), or the response alone, as XML or base64.
struct SamlCallback {
  std::string response;
  std::optional<std::string> relay_state;
};
Result<SamlCallback, SSOError> parse_saml_callback(std::string_view body);

// A consumed callback: the checked assertion and the user it signs in.
struct SamlLogin {
  SamlAssertion assertion;
  SSOUser user;
};

// The callback body consumed into a checked assertion and its user (SamlHandler::sign_in).
// `expected_state` is the state the application kept for this browser's login (login URL):
// the RelayState, when the body carries one, must be it, an issued state must verify, and
// the response must answer its request. Without it only an unsolicited response can sign a
// user in.
Result<SamlLogin, SSOError> saml_handle_response(const SamlHandler& handler, std::string_view callback_body,
                                                 std::optional<std::string_view> expected_state);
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
