#include "enterprise/sso/saml.hpp"

#include "core/result_try.hpp"
#include "enterprise/sso/internal/sso_errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>

#include "core/base64.hpp"
#include "core/digest.hpp"
#include "core/secure_wipe.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "crypto/constant_time.hpp"
#include "crypto/hmac.hpp"
#include "enterprise/saml_verify/saml_verifier.hpp"
#include "enterprise/sso/oidc.hpp"
#include "formats/xml/xml_escape.hpp"
#include "observability/diag.hpp"
#include "url/percent_encoding.hpp"

namespace verided::enterprise::sso {

namespace {

using namespace detail;

namespace json = core::json;

constexpr std::string_view kSamlTarget = "verided_enterprise::sso::saml";


Result<UtcInstant, SSOError> parse_timestamp(const std::string& text) {
  auto parsed = core::parse_rfc3339(text);
  if (!parsed) return std::unexpected(authentication(fmt::format("invalid SAML timestamp {}: {}", text, parsed.error())));
  return *parsed;
}

Result<std::optional<UtcInstant>, SSOError> parse_optional(const std::optional<std::string>& text) {
  if (!text) return std::optional<UtcInstant>();
  VERIDED_TRY(parsed, parse_timestamp(*text));
  return std::optional<UtcInstant>(*parsed);
}

// The document bytes of a payload: XML as it stands, or base64 of it.
Result<std::string, SSOError> payload_document(std::string_view payload) {
  const std::string_view trimmed = core::utf8::trim_white_space(payload);
  if (!trimmed.empty() && trimmed.front() == '<') return std::string(trimmed);
  auto decoded = saml_verify::decode_white_spaced_base64(trimmed);
  if (!decoded)
    return std::unexpected(authentication(fmt::format("SAML payload is neither XML nor valid base64: {}", decoded.error())));
  return std::move(*decoded);
}

Result<SamlAssertion, SSOError> assertion_from(saml_verify::SamlAssertionFields f) {
  SamlAssertion a;
  if (f.issue_instant) {
    VERIDED_TRY(issued, parse_timestamp(*f.issue_instant));
    a.issue_instant = *issued;
  } else {
    a.issue_instant = utc_now();
  }
  VERIDED_TRY(not_before, parse_optional(f.not_before));
  VERIDED_TRY(not_on_or_after, parse_optional(f.not_on_or_after));
  for (auto& c : f.confirmations) {
    VERIDED_TRY(until, parse_optional(c.not_on_or_after));
    a.confirmations.push_back({std::move(c.recipient), *until, std::move(c.in_response_to)});
  }
  a.not_before = *not_before;
  a.not_on_or_after = *not_on_or_after;
  a.id = std::move(f.id);
  a.issuer = std::move(f.issuer);
  a.name_id = std::move(f.name_id);
  a.name_id_format = std::move(f.name_id_format);
  a.audiences = std::move(f.audiences);
  a.audience_restrictions = std::move(f.audience_restrictions);
  a.has_conditions = f.has_conditions;
  a.session_index = std::move(f.session_index);
  a.attributes = std::move(f.attributes);
  a.in_response = f.in_response;
  a.response_status = std::move(f.response_status);
  a.response_destination = std::move(f.response_destination);
  a.response_in_response_to = std::move(f.response_in_response_to);
  a.response_signed = f.response_signed;
  a.signature_verified = true;
  return a;
}

constexpr std::string_view kStateTagLabel = "verided saml login state\n";
constexpr std::size_t kStateTagBytes = 16;

SSOError unbound_response(const std::string& id) {
  return authentication(fmt::format(
      "SAML response answers request '{}', but no login state was handed back to bind it to the browser that "
      "started the login; pass the state the login URL came with (handle_callback_with_state)",
      id));
}

// The callback body of the HTTP-POST binding: form fields, of which SAMLResponse and
// RelayState are read; each at most once, so that no second copy can stand for the first.
Result<SamlCallback, SSOError> parse_form(std::string_view body) {
  SamlCallback out;
  bool has_response = false;
  for (std::string_view rest = body;;) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    const std::string name = url::form_decode(pair.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (name == "SAMLResponse") {
      if (has_response) return std::unexpected(authentication("SAML callback form carries more than one SAMLResponse"));
      out.response = url::form_decode(value);
      has_response = true;
    } else if (name == "RelayState") {
      if (out.relay_state) return std::unexpected(authentication("SAML callback form carries more than one RelayState"));
      out.relay_state = url::form_decode(value);
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  if (!has_response) return std::unexpected(authentication("SAML callback form has no SAMLResponse field"));
  return out;
}

// Base64 never holds "&", and a form always has one or starts with a field name.
bool is_form_body(std::string_view trimmed) {
  return trimmed.find('&') != std::string_view::npos || trimmed.starts_with("SAMLResponse=") ||
         trimmed.starts_with("RelayState=");
}

// The state handed back is the application's record of this browser's login: a RelayState
// that differs was made for another login, and an issued state must be ours and current.
Result<void, SSOError> check_expected_state(const SamlHandler& handler, std::string_view expected,
                                            const std::optional<std::string>& relay_state) {
  if (expected.empty()) return std::unexpected(authentication("expected state is empty; cannot validate CSRF state"));
  if (relay_state && !crypto::constant_time_equal(*relay_state, expected))
    return std::unexpected(authentication(
        "SAML RelayState does not match the state of this browser's login (possible login CSRF); rejecting callback"));
  if (SamlStateKey::is_issued_form(expected)) return handler.state_key().check(expected, utc_now());
  return {};
}

constexpr std::string_view kTransientFormat = "urn:oasis:names:tc:SAML:2.0:nameid-format:transient";

// Texts joined for a digest; XML text holds no NUL, so no two lists join alike.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    out.append(p);
    out.push_back('\0');
  }
  return out;
}

SamlReplayCache::Key key_of(std::string_view tag, std::string_view text) {
  const auto d = core::sha256(joined({tag, text}));
  SamlReplayCache::Key k;
  std::memcpy(&k.hi, d.data(), 8);
  std::memcpy(&k.lo, d.data() + 8, 8);
  return k;
}

// Owners and issuers are counted under 64 bits of a digest; two that share them only share
// a count. Zero stands for none.
std::uint64_t id_of(std::string_view text) {
  const auto d = core::sha256(text);
  std::uint64_t id = 0;
  std::memcpy(&id, d.data(), 8);
  return id == 0 ? 1 : id;
}

// Nanoseconds on the 64-bit clock; an end past its last year (2262) stays for as long.
std::int64_t clock_ticks(UtcInstant t) { return core::saturate_to_clock(t).time_since_epoch().count(); }

// A node of a node-based container as the allocator hands it out: the link, the value, the
// allocator's 8-byte header, in 16-byte steps of 32 at least.
constexpr std::size_t node_bytes(std::size_t value_bytes) {
  const std::size_t raw = sizeof(void*) + value_bytes + 8;
  const std::size_t rounded = (raw + 15) / 16 * 16;
  return rounded < 32 ? 32 : rounded;
}

// How long an accepted assertion could be accepted again: until the first of its ends of
// validity (the Conditions' and every bearer confirmation's, all of which it must be
// within) with the skew, or for ever when it names none. Its entry, and its share of its
// subject's room, go no later than that.
UtcInstant replay_horizon(const SamlAssertion& a) {
  std::optional<UtcInstant> earliest = a.not_on_or_after;
  for (const auto& c : a.confirmations)
    if (c.not_on_or_after && (!earliest || *c.not_on_or_after < *earliest)) earliest = c.not_on_or_after;
  if (!earliest) return UtcInstant::max();
  const auto skew = std::chrono::seconds(kSamlClockSkewSeconds);
  return *earliest > UtcInstant::max() - skew ? UtcInstant::max() : *earliest + skew;
}

}  // namespace

std::string utc_display(UtcInstant t) {
  std::string text = core::rfc3339_utc(core::UtcTime::from(t));
  if (const std::size_t sep = text.find('T'); sep != std::string::npos) text[sep] = ' ';
  if (text.ends_with("+00:00")) text.replace(text.size() - 6, 6, " UTC");
  return text;
}

std::string xml_escape(std::string_view text) { return formats::xml::escape_xml(text); }

SamlStateKey::~SamlStateKey() { core::secure_wipe(key_); }

std::string SamlStateKey::tag(std::string_view signed_part) const {
  std::string mac = crypto::hmac(crypto::HmacHash::Sha256, key_, std::string(kStateTagLabel) + std::string(signed_part));
  mac.resize(kStateTagBytes);
  return core::base64::encode(mac, core::base64::Alphabet::Url, core::base64::Padding::Without);
}

std::string SamlStateKey::issue(std::string_view request_id, UtcInstant now) const {
  const auto expiry = std::chrono::duration_cast<std::chrono::seconds>((now + kLifetime).time_since_epoch()).count();
  const std::string signed_part = fmt::format("{}.{}", request_id, expiry);
  return signed_part + "." + tag(signed_part);
}

bool SamlStateKey::is_issued_form(std::string_view state) {
  return state.starts_with(kPrefix) && std::count(state.begin(), state.end(), '.') == 2;
}

Result<void, SSOError> SamlStateKey::check(std::string_view state, UtcInstant now) const {
  const std::size_t last = state.rfind('.');
  const std::string_view signed_part = state.substr(0, last);
  const std::string_view expiry_text = signed_part.substr(signed_part.rfind('.') + 1);
  std::int64_t expiry = 0;
  const auto [end, ec] = std::from_chars(expiry_text.data(), expiry_text.data() + expiry_text.size(), expiry);
  // Years past 9999 are not a state this key made.
  constexpr std::int64_t kLastSecond = 253402300799;
  if (!crypto::constant_time_equal(tag(signed_part), state.substr(last + 1)) || ec != std::errc() ||
      end != expiry_text.data() + expiry_text.size() || expiry < 0 || expiry > kLastSecond)
    return std::unexpected(
        authentication("SAML login state was not issued by this provider (its tag does not verify); rejecting callback"));
  const UtcInstant until{std::chrono::seconds(expiry)};
  if (now >= until)
    return std::unexpected(authentication(
        fmt::format("SAML login state has expired (at {}); start the login again", utc_display(until))));
  return {};
}

std::size_t SamlReplayCache::bytes_per_entry() {
  // A set node and two bucket slots (the set's room to grow), a queue slot and one more for
  // what a reallocation of the arrays leaves with the allocator, and an owner and an issuer
  // count with two bucket slots each, which only an assertion's entry takes but every entry
  // is reckoned with: the most an entry can cost, when every login has an owner and an
  // issuer of its own, held within the budget in resident memory too (bench_saml_replay).
  const std::size_t count_node = node_bytes(sizeof(std::pair<const std::uint64_t, std::uint32_t>));
  return node_bytes(sizeof(Key)) + 2 * sizeof(void*) + 2 * sizeof(Expiry) + 2 * (count_node + 2 * sizeof(void*));
}

SamlReplayCache::SamlReplayCache(Limits limits) : limits_(limits) {
  max_entries_ = limits_.memory_budget / bytes_per_entry();
}

void SamlReplayCache::release(std::unordered_map<std::uint64_t, std::uint32_t, IdHash>& counts, std::uint64_t id) {
  if (const auto it = counts.find(id); it != counts.end() && --it->second == 0) counts.erase(it);
}

void SamlReplayCache::drop_expired(std::int64_t now) {
  while (!queue_.empty() && queue_.front().until <= now) {
    std::pop_heap(queue_.begin(), queue_.end(), std::greater<>());
    const Expiry gone = queue_.back();
    queue_.pop_back();
    keys_.erase(gone.key);
    if (gone.owner == 0) {
      if (gone.issuer == kRefusedEntry) --refused_;
      continue;
    }
    release(per_owner_, gone.owner);
    release(per_issuer_, gone.issuer);
    --logins_;
  }
}

void SamlReplayCache::push(Expiry entry) {
  // The queue grows in steps the budget was reckoned with, never past what the store holds.
  if (queue_.size() == queue_.capacity()) {
    const std::size_t step = std::min(std::max<std::size_t>(64, 2 * queue_.capacity()), max_entries_);
    queue_.reserve(std::max(queue_.size() + 1, step));
  }
  queue_.push_back(entry);
  std::push_heap(queue_.begin(), queue_.end(), std::greater<>());
}

// Assertion and request ids share one set; the tag keeps them apart.
SamlReplayCache::UseKeys SamlReplayCache::keys_of(const Use& use) {
  return {key_of("assertion", use.assertion_id),
          use.request_id ? std::optional<Key>(key_of("request", *use.request_id)) : std::nullopt,
          id_of(joined({use.issuer, use.owner})), id_of(use.issuer)};
}

SamlReplayCache::Admission SamlReplayCache::check_locked(const UseKeys& k) const {
  if (keys_.contains(k.assertion)) return Admission::Replayed;
  if (k.request && keys_.contains(*k.request)) return Admission::Answered;
  if (const auto it = per_owner_.find(k.owner); it != per_owner_.end() && it->second >= limits_.per_subject)
    return Admission::SubjectFull;
  if (const auto it = per_issuer_.find(k.issuer); it != per_issuer_.end() && it->second >= limits_.per_issuer)
    return Admission::IssuerFull;
  if (logins_ >= limits_.capacity || keys_.size() + (k.request ? 2 : 1) > max_entries_) return Admission::Full;
  return Admission::Admitted;
}

SamlReplayCache::Admission SamlReplayCache::check(const Use& use, UtcInstant now) {
  const UseKeys k = keys_of(use);
  std::lock_guard lock(mu_);
  drop_expired(clock_ticks(now));
  return check_locked(k);
}

SamlReplayCache::Admission SamlReplayCache::refuse(const Use& use, UtcInstant now) {
  const Key assertion_key = keys_of(use).assertion;
  std::lock_guard lock(mu_);
  drop_expired(clock_ticks(now));
  if (keys_.contains(assertion_key)) return Admission::Replayed;
  if (refused_ >= max_refused() || keys_.size() + 1 > max_entries_) return Admission::Full;
  keys_.insert(assertion_key);
  push({clock_ticks(use.assertion_until), assertion_key, 0, kRefusedEntry});
  ++refused_;
  return Admission::Admitted;
}

std::size_t SamlReplayCache::max_refused() const {
  return std::max<std::size_t>(1, std::min(limits_.capacity, max_entries_) / 4);
}

std::size_t SamlReplayCache::refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}

SamlReplayCache::Admission SamlReplayCache::admit(const Use& use, UtcInstant now) {
  const UseKeys k = keys_of(use);
  std::lock_guard lock(mu_);
  drop_expired(clock_ticks(now));
  if (const Admission verdict = check_locked(k); verdict != Admission::Admitted) return verdict;
  keys_.insert(k.assertion);
  push({clock_ticks(use.assertion_until), k.assertion, k.owner, k.issuer});
  if (k.request) {
    keys_.insert(*k.request);
    push({clock_ticks(std::max(use.request_until, use.assertion_until)), *k.request, 0, 0});
  }
  ++per_owner_[k.owner];
  ++per_issuer_[k.issuer];
  ++logins_;
  return Admission::Admitted;
}

std::size_t SamlReplayCache::size() const {
  std::lock_guard lock(mu_);
  return logins_;
}

std::size_t SamlReplayCache::entries() const {
  std::lock_guard lock(mu_);
  return keys_.size();
}

std::size_t SamlReplayCache::memory_bytes() const {
  const std::size_t count_node = node_bytes(sizeof(std::pair<const std::uint64_t, std::uint32_t>));
  std::lock_guard lock(mu_);
  return keys_.bucket_count() * sizeof(void*) + keys_.size() * node_bytes(sizeof(Key)) +
         queue_.capacity() * sizeof(Expiry) +
         (per_owner_.bucket_count() + per_issuer_.bucket_count()) * sizeof(void*) +
         (per_owner_.size() + per_issuer_.size()) * count_node;
}

SamlHandler::SamlHandler(SSOConfig config, std::string state_key)
    : config_(std::move(config)),
      state_key_(std::move(state_key)),
      replay_({config_.saml_replay_capacity, config_.saml_replay_per_subject, config_.saml_replay_per_issuer,
               config_.saml_replay_memory_bytes}) {}

std::string SamlHandler::issue_state(std::string_view request_id) const {
  return state_key_.issue(request_id, utc_now());
}

std::string SamlHandler::metadata_xml() const {
  // The requests this provider sends are unsigned, so the metadata must not claim otherwise:
  // an IdP that honours AuthnRequestsSigned="true" would refuse every one of them.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<md:EntityDescriptor xmlns:md=\"urn:oasis:names:tc:SAML:2.0:metadata\"\n"
      "    entityID=\"{}\">\n"
      "    <md:SPSSODescriptor\n"
      "        AuthnRequestsSigned=\"false\"\n"
      "        WantAssertionsSigned=\"true\"\n"
      "        protocolSupportEnumeration=\"urn:oasis:names:tc:SAML:2.0:protocol\">\n"
      "        <md:AssertionConsumerService\n"
      "            Binding=\"urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST\"\n"
      "            Location=\"{}\"\n"
      "            index=\"0\"\n"
      "            isDefault=\"true\"/>\n"
      "    </md:SPSSODescriptor>\n"
      "</md:EntityDescriptor>",
      xml_escape(config_.client_id), xml_escape(config_.redirect_uri));
}

Result<std::string, SSOError> SamlHandler::login_url(std::string_view request_id) const {
  if (!config_.metadata_url) return std::unexpected(configuration("metadata_url (IdP SSO URL) is required for SAML login"));
  const std::string issue_instant = core::rfc3339_utc(core::UtcTime::from(utc_now()));
  const std::string request = fmt::format(
      "<samlp:AuthnRequest xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\"\n"
      "    xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\"\n"
      "    ID=\"{}\"\n"
      "    Version=\"2.0\"\n"
      "    IssueInstant=\"{}\"\n"
      "    Destination=\"{}\"\n"
      "    AssertionConsumerServiceURL=\"{}\"\n"
      "    ProtocolBinding=\"urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST\">\n"
      "    <saml:Issuer>{}</saml:Issuer>\n"
      "    <samlp:NameIDPolicy Format=\"urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress\"\n"
      "        AllowCreate=\"true\"/>\n"
      "</samlp:AuthnRequest>",
      xml_escape(request_id), issue_instant, xml_escape(*config_.metadata_url), xml_escape(config_.redirect_uri),
      xml_escape(config_.client_id));
  const std::string encoded = core::base64::encode(request);
  std::string url = fmt::format("{}?SAMLRequest={}&RelayState={}", *config_.metadata_url, percent_encode(encoded),
                                percent_encode(request_id));
  observability::emit(observability::Level::Debug, kSamlTarget, "generated SAML AuthnRequest URL",
                      {{"provider", config_.provider_name}, {"request_id", std::string(request_id)}});
  return url;
}

// Every AudienceRestriction must name the SP: an assertion restricted to [A] and to [B] is
// meant for a party that is both.
Result<void, SSOError> SamlHandler::check_audience(const SamlAssertion& a) const {
  if (!a.has_conditions)
    return std::unexpected(authentication(fmt::format(
        "SAML assertion has no Conditions; an AudienceRestriction naming the SP entity ID '{}' is required",
        config_.client_id)));
  if (a.audience_restrictions.empty())
    return std::unexpected(authentication(fmt::format(
        "SAML assertion has no AudienceRestriction; one naming the SP entity ID '{}' is required", config_.client_id)));
  for (const auto& restriction : a.audience_restrictions)
    if (std::find(restriction.begin(), restriction.end(), config_.client_id) == restriction.end())
      return std::unexpected(authentication(
          fmt::format("SAML assertion audience restriction does not include SP entity ID '{}'", config_.client_id)));
  return {};
}

// A response or confirmation addressed to another endpoint was meant for another service
// provider. A bearer assertion must say where it may be presented and until when: without
// a Recipient any service provider could take it, without NotOnOrAfter it would be good
// for ever.
Result<void, SSOError> SamlHandler::check_addressing(const SamlAssertion& a, UtcInstant now) const {
  if (a.response_destination && *a.response_destination != config_.redirect_uri)
    return std::unexpected(authentication(fmt::format(
        "SAML response Destination '{}' does not match the ACS URL '{}'", *a.response_destination, config_.redirect_uri)));
  if (a.confirmations.empty())
    return std::unexpected(authentication(fmt::format(
        "SAML assertion has no SubjectConfirmationData; a bearer assertion needs one with NotOnOrAfter and the "
        "Recipient '{}'",
        config_.redirect_uri)));
  const auto skew = std::chrono::seconds(kSamlClockSkewSeconds);
  for (const auto& c : a.confirmations) {
    if (!c.recipient)
      return std::unexpected(authentication(fmt::format(
          "SAML subject confirmation has no Recipient; a bearer assertion must name the ACS URL '{}'",
          config_.redirect_uri)));
    if (*c.recipient != config_.redirect_uri)
      return std::unexpected(authentication(fmt::format(
          "SAML subject confirmation Recipient '{}' does not match the ACS URL '{}'", *c.recipient, config_.redirect_uri)));
    if (!c.not_on_or_after)
      return std::unexpected(authentication(
          "SAML subject confirmation has no NotOnOrAfter; a bearer assertion must say until when it may be presented"));
    if (now >= *c.not_on_or_after + skew)
      return std::unexpected(authentication(fmt::format("SAML subject confirmation has expired (NotOnOrAfter={}, now={})",
                                                        utc_display(*c.not_on_or_after), utc_display(now))));
  }
  return {};
}

SSOError disagreeing_answers(const std::string& first, const std::string& second) {
  return authentication(fmt::format(
      "SAML InResponseTo values disagree ('{}' and '{}'); the response and its assertion answer different requests",
      first, second));
}

// Why a response counts as unsolicited: it names no request at all, or only outside the
// signature, where anyone who holds the assertion can write one.
std::string unsolicited_why(const SamlAssertion& a) {
  if (!a.response_in_response_to) return "(no InResponseTo)";
  return fmt::format(
      "(its signed assertion answers no request; the InResponseTo '{}' of the unsigned response binds nothing)",
      *a.response_in_response_to);
}

// The request the assertion answers, read from signed data only: the InResponseTo of its
// bearer confirmations, or the response's own when the response itself is signed. The
// response's attribute outside any signature binds nothing; it can only refuse, when it
// names another request than the assertion. With an expected state the request must be
// the one of that state, the login this browser started: an answer to any other request
// (the attacker's own login, posted from the victim's browser) is refused. Without one only
// an unsolicited assertion is taken, and only when IdP-initiated login is allowed.
Result<std::optional<std::string>, SSOError> SamlHandler::answered_request(
    const SamlAssertion& a, std::optional<std::string_view> expected_state) const {
  std::optional<std::string> named;
  for (const auto& c : a.confirmations) {
    if (!c.in_response_to) continue;
    if (named && *named != *c.in_response_to) return std::unexpected(disagreeing_answers(*named, *c.in_response_to));
    named = c.in_response_to;
  }
  if (a.response_in_response_to) {
    if (named && *named != *a.response_in_response_to)
      return std::unexpected(disagreeing_answers(*a.response_in_response_to, *named));
    if (a.response_signed) named = a.response_in_response_to;
  }
  if (expected_state) {
    if (!named)
      return std::unexpected(authentication(fmt::format(
          "SAML response is unsolicited {}, but this browser started a login; only the answer to its request signs "
          "it in",
          unsolicited_why(a))));
    if (!crypto::constant_time_equal(*named, *expected_state))
      return std::unexpected(authentication(fmt::format(
          "SAML InResponseTo '{}' does not answer the request of this browser's login (possible login CSRF); "
          "rejecting the response",
          *named)));
    return named;
  }
  if (named) return std::unexpected(unbound_response(*named));
  if (config_.allow_idp_initiated_login) return std::optional<std::string>();
  return std::unexpected(authentication(fmt::format(
      "SAML response is unsolicited {} and IdP-initiated login is not allowed (allow_idp_initiated_login)",
      unsolicited_why(a))));
}

// Whose share a login counts against. A persistent NameID names the account; a transient
// one is new at every login, so it is counted against what it came from: the account the
// configured email attribute names, else the identity provider's session (SessionIndex),
// else the issuer's transient logins together, all read from the signed assertion.
SamlHandler::Owner SamlHandler::owner_of(const SamlAssertion& a) const {
  if (a.name_id_format != kTransientFormat) return {joined({"subject", a.name_id}), a.name_id};
  // The account as the user mapping reads it: the email the signed-in user would get.
  if (const auto account = claim_as_string(saml_assertion_claims(a), config_.attribute_mapping.email);
      account && !account->empty())
    return {joined({"transient account", *account}), *account + " (transient NameIDs)"};
  if (a.session_index)
    return {joined({"transient session", *a.session_index}), "IdP session " + *a.session_index + " (transient NameIDs)"};
  return {joined({"transient"}), "transient NameIDs of " + a.issuer};
}

// The assertion is used up while it could be accepted, the request it answered while its
// state could still be handed back: an issued state lives SamlStateKey::kLifetime at most,
// and a state the application chose is kept as long. What one owner or one issuer may hold
// is bounded, so that its logins never crowd out anyone else's.
SamlReplayCache::Use SamlHandler::use_of(const SamlAssertion& a, const std::optional<std::string>& request,
                                         UtcInstant now) const {
  const UtcInstant horizon = replay_horizon(a);
  return {owner_of(a).key, a.issuer, a.id, horizon, request, std::max(horizon, now + SamlStateKey::kLifetime)};
}

Result<void, SSOError> SamlHandler::admission_error(SamlReplayCache::Admission admission, const SamlAssertion& a,
                                                    const std::optional<std::string>& request) const {
  using Admission = SamlReplayCache::Admission;
  switch (admission) {
    case Admission::Admitted: return {};
    case Admission::Replayed:
      return std::unexpected(
          authentication(fmt::format("SAML assertion '{}' was already used; a replayed response is refused", a.id)));
    case Admission::Answered:
      return std::unexpected(authentication(
          fmt::format("SAML request '{}' was already answered; a second response to it is refused", *request)));
    case Admission::SubjectFull:
      return std::unexpected(authentication(fmt::format(
          "SAML subject '{}' already holds {} unexpired logins, the most one subject may hold "
          "(saml_replay_per_subject); this login is refused until one of them expires",
          owner_of(a).shown, replay_.limits().per_subject)));
    case Admission::IssuerFull:
      return std::unexpected(authentication(fmt::format(
          "SAML issuer '{}' already holds {} unexpired logins, the most one issuer may hold "
          "(saml_replay_per_issuer); this login is refused until earlier ones expire",
          a.issuer, replay_.limits().per_issuer)));
    case Admission::Full: break;
  }
  return std::unexpected(authentication(fmt::format(
      "SAML replay cache is full ({} unexpired assertions); the assertion is refused until earlier ones expire",
      replay_.size())));
}

Result<void, SSOError> SamlHandler::remember(const SamlAssertion& a, const std::optional<std::string>& request,
                                             UtcInstant now) const {
  return admission_error(replay_.admit(use_of(a, request, now), now), a, request);
}

// A refused login's assertion stays used; when refused logins already hold their part of
// the store it is not kept, which the same refusal makes harmless, and that is said.
void SamlHandler::remember_refused(const SamlAssertion& a, UtcInstant now) const {
  if (replay_.refuse(use_of(a, std::nullopt, now), now) != SamlReplayCache::Admission::Full) return;
  observability::emit(observability::Level::Warn, kSamlTarget,
                      "refused SAML assertion not remembered: refused logins hold their part of the replay store",
                      {{"provider", config_.provider_name},
                       {"assertion_id", a.id},
                       {"refused_held", std::to_string(replay_.refused())}});
}

Result<SSOUser, SSOError> SamlHandler::sign_in(const SamlAssertion& a, const std::optional<std::string>& request) const {
  auto user = UserMapper(config_.provider_name, saml_user_mapping(config_.attribute_mapping)).map(saml_assertion_claims(a));
  const UtcInstant now = utc_now();
  if (!user) {
    remember_refused(a, now);
    return std::unexpected(user.error());
  }
  if (auto kept = remember(a, request, now); !kept) return std::unexpected(kept.error());
  observability::emit(observability::Level::Debug, kSamlTarget, "SAML assertion validated successfully",
                      {{"provider", config_.provider_name}, {"assertion_id", a.id}});
  return std::move(*user);
}

Result<std::optional<std::string>, SSOError> SamlHandler::validate_assertion(
    const SamlAssertion& a, std::optional<std::string_view> expected_state) const {
  if (!a.signature_verified)
    return std::unexpected(authentication("SAML assertion signature is invalid or missing; unsigned assertions are rejected"));
  // The status sits outside the signature, so it can only refuse: an identity provider
  // that reports a failure has not signed the user in, whatever assertion it attached.
  if (!a.in_response)
    return std::unexpected(authentication(fmt::format(
        "SAML payload is a bare assertion; only a samlp:Response whose status is '{}' signs a user in",
        kSamlStatusSuccess)));
  if (!a.response_status)
    return std::unexpected(authentication(fmt::format(
        "SAML response carries no Status; only a response whose status is '{}' signs a user in", kSamlStatusSuccess)));
  if (*a.response_status != kSamlStatusSuccess)
    return std::unexpected(authentication(fmt::format(
        "SAML response status is '{}', not '{}'; the identity provider did not sign the user in", *a.response_status,
        kSamlStatusSuccess)));
  if (config_.issuer && *config_.issuer != a.issuer)
    return std::unexpected(
        authentication(fmt::format("SAML assertion issuer mismatch: expected '{}', got '{}'", *config_.issuer, a.issuer)));
  if (a.name_id.empty())
    return std::unexpected(authentication("SAML assertion has no Subject NameID; the user cannot be identified"));
  if (auto audience = check_audience(a); !audience) return std::unexpected(audience.error());
  const UtcInstant now = utc_now();
  const auto skew = std::chrono::seconds(kSamlClockSkewSeconds);
  if (a.not_before && now < *a.not_before - skew)
    return std::unexpected(authentication(fmt::format("SAML assertion not yet valid (NotBefore={}, now={})",
                                                      utc_display(*a.not_before), utc_display(now))));
  if (a.not_on_or_after && now >= *a.not_on_or_after + skew)
    return std::unexpected(authentication(fmt::format("SAML assertion has expired (NotOnOrAfter={}, now={})",
                                                      utc_display(*a.not_on_or_after), utc_display(now))));
  if (auto addressed = check_addressing(a, now); !addressed) return std::unexpected(addressed.error());
  VERIDED_TRY(request, answered_request(a, expected_state));
  // Refused early when it could never be admitted; counted only once it is accepted.
  if (auto room = admission_error(replay_.check(use_of(a, *request, now), now), a, *request); !room)
    return std::unexpected(room.error());
  return std::move(*request);
}

Result<SamlCallback, SSOError> parse_saml_callback(std::string_view body) {
  const std::string_view trimmed = core::utf8::trim_white_space(body);
  if (trimmed.starts_with('<') || !is_form_body(trimmed)) return SamlCallback{std::string(body), std::nullopt};
  return parse_form(trimmed);
}

Result<SamlLogin, SSOError> saml_handle_response(const SamlHandler& handler, std::string_view callback_body,
                                                 std::optional<std::string_view> expected_state) {
  if (callback_body.size() > kMaxSamlPayloadBytes)
    return std::unexpected(authentication(fmt::format("SAML payload too large ({} bytes)", callback_body.size())));
  VERIDED_TRY(callback, parse_saml_callback(callback_body));
  if (expected_state)
    if (auto state = check_expected_state(handler, *expected_state, callback->relay_state); !state)
      return std::unexpected(state.error());
  VERIDED_TRY(document, payload_document(callback->response));
  const auto& configured = handler.config().idp_certificate_pem;
  const std::string_view pem = configured ? core::utf8::trim_white_space(*configured) : std::string_view();
  if (pem.empty()) return std::unexpected(configuration("idp_certificate_pem is required to verify SAML assertions"));
  auto fields = saml_verify::verify_saml_response(*document, pem);
  if (!fields)
    return std::unexpected(authentication(fmt::format("SAML signature verification failed: {}", fields.error().message())));
  VERIDED_TRY(assertion, assertion_from(std::move(*fields)));
  VERIDED_TRY(request, handler.validate_assertion(*assertion, expected_state));
  VERIDED_TRY(user, handler.sign_in(*assertion, *request));
  return SamlLogin{std::move(*assertion), std::move(*user)};
}

// "nameId" is the Subject NameID and nothing else: it is written after the attributes, so an
// attribute of that name never stands in for it. Attributes named "NameID", "nameid" and
// the like stay attributes under their own names.
ClaimsMap saml_assertion_claims(const SamlAssertion& assertion) {
  ClaimsMap claims;
  for (const auto& [name, values] : assertion.attributes) {
    if (values.size() == 1) {
      claims.insert_or_assign(name, json::Json(values.front()));
      continue;
    }
    json::Json::Array items;
    for (const std::string& v : values) items.emplace_back(v);
    claims.insert_or_assign(name, json::Json(std::move(items)));
  }
  claims.insert_or_assign(std::string(kSamlNameIdClaim), json::Json(assertion.name_id));
  return claims;
}

SSOAttributeMapping saml_user_mapping(const SSOAttributeMapping& configured) {
  SSOAttributeMapping mapping = configured;
  mapping.user_id = std::string(kSamlNameIdClaim);
  return mapping;
}

SSOSession saml_build_session(SSOUser user, const SamlAssertion& assertion) {
  SSOSession session;
  session.user = std::move(user);
  session.token = assertion.id;
  session.expires_at = assertion.not_on_or_after.value_or(utc_now() + std::chrono::seconds(3600));
  session.idp_session_id = assertion.session_index;
  return session;
}

}  // namespace verided::enterprise::sso
