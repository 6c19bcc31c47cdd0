#include "enterprise/sso/saml.hpp"

#include "core/result_try.hpp"
#include "enterprise/sso/internal/sso_errors.hpp"

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "enterprise/saml_verify/saml_verifier.hpp"
#include "enterprise/sso/oidc.hpp"
#include "formats/xml/xml_escape.hpp"
#include "observability/diag.hpp"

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
  a.signature_verified = true;
  return a;
}

SSOError no_such_request(const std::string& id) {
  return authentication(fmt::format(
      "SAML InResponseTo '{}' names no request this provider issued (unknown, expired or already answered)", id));
}

// How long an accepted assertion could be accepted again: its latest end of validity with
// the skew, or for ever when it names none.
UtcInstant replay_horizon(const SamlAssertion& a) {
  std::optional<UtcInstant> latest = a.not_on_or_after;
  for (const auto& c : a.confirmations)
    if (c.not_on_or_after && (!latest || *c.not_on_or_after > *latest)) latest = c.not_on_or_after;
  if (!latest) return UtcInstant::max();
  const auto skew = std::chrono::seconds(kSamlClockSkewSeconds);
  return *latest > UtcInstant::max() - skew ? UtcInstant::max() : *latest + skew;
}

}  // namespace

std::string utc_display(UtcInstant t) {
  std::string text = core::rfc3339_utc(core::UtcTime::from(t));
  if (const std::size_t sep = text.find('T'); sep != std::string::npos) text[sep] = ' ';
  if (text.ends_with("+00:00")) text.replace(text.size() - 6, 6, " UTC");
  return text;
}

std::string xml_escape(std::string_view text) { return formats::xml::escape_xml(text); }

void SamlRequestStore::remember(const std::string& id, UtcInstant now) {
  if (id.empty()) return;
  std::lock_guard lock(mu_);
  if (expiry_.size() >= kCapacity && !expiry_.contains(id)) {
    std::erase_if(expiry_, [&](const auto& entry) { return entry.second <= now; });
    if (expiry_.size() >= kCapacity)
      expiry_.erase(std::min_element(expiry_.begin(), expiry_.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  expiry_.insert_or_assign(id, now + kLifetime);
}

bool SamlRequestStore::outstanding(const std::string& id, UtcInstant now) const {
  std::lock_guard lock(mu_);
  const auto it = expiry_.find(id);
  return it != expiry_.end() && it->second > now;
}

bool SamlRequestStore::take(const std::string& id, UtcInstant now) {
  std::lock_guard lock(mu_);
  const auto it = expiry_.find(id);
  if (it == expiry_.end()) return false;
  const bool live = it->second > now;
  expiry_.erase(it);
  return live;
}

SamlReplayCache::Admission SamlReplayCache::admit(const std::string& id, UtcInstant keep_until, UtcInstant now) {
  std::lock_guard lock(mu_);
  if (const auto it = seen_.find(id); it != seen_.end()) {
    if (it->second > now) return Admission::Replayed;
    seen_.erase(it);
  }
  if (seen_.size() >= kCapacity) std::erase_if(seen_, [&](const auto& entry) { return entry.second <= now; });
  if (seen_.size() >= kCapacity) return Admission::Full;
  seen_.emplace(id, keep_until);
  return Admission::Admitted;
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
  requests_.remember(std::string(request_id), utc_now());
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
// provider.
Result<void, SSOError> SamlHandler::check_addressing(const SamlAssertion& a, UtcInstant now) const {
  if (a.response_destination && *a.response_destination != config_.redirect_uri)
    return std::unexpected(authentication(fmt::format(
        "SAML response Destination '{}' does not match the ACS URL '{}'", *a.response_destination, config_.redirect_uri)));
  const auto skew = std::chrono::seconds(kSamlClockSkewSeconds);
  for (const auto& c : a.confirmations) {
    if (c.recipient && *c.recipient != config_.redirect_uri)
      return std::unexpected(authentication(fmt::format(
          "SAML subject confirmation Recipient '{}' does not match the ACS URL '{}'", *c.recipient, config_.redirect_uri)));
    if (c.not_on_or_after && now >= *c.not_on_or_after + skew)
      return std::unexpected(authentication(fmt::format("SAML subject confirmation has expired (NotOnOrAfter={}, now={})",
                                                        utc_display(*c.not_on_or_after), utc_display(now))));
  }
  return {};
}

// The request the response answers: the one id that its InResponseTo attributes (of the
// response and of every subject confirmation) name, which must be an outstanding request of
// this provider; none for an unsolicited response, accepted only when IdP-initiated login
// is allowed.
Result<std::optional<std::string>, SSOError> SamlHandler::answered_request(const SamlAssertion& a,
                                                                         UtcInstant now) const {
  std::optional<std::string> named = a.response_in_response_to;
  for (const auto& c : a.confirmations) {
    if (!c.in_response_to) continue;
    if (named && *named != *c.in_response_to)
      return std::unexpected(authentication(fmt::format(
          "SAML InResponseTo values disagree ('{}' and '{}'); the response and its assertion answer different requests",
          *named, *c.in_response_to)));
    named = c.in_response_to;
  }
  if (!named) {
    if (config_.allow_idp_initiated_login) return std::optional<std::string>();
    return std::unexpected(authentication(
        "SAML response is unsolicited (no InResponseTo) and IdP-initiated login is not allowed "
        "(allow_idp_initiated_login)"));
  }
  if (!requests_.outstanding(*named, now)) return std::unexpected(no_such_request(*named));
  return named;
}

Result<void, SSOError> SamlHandler::validate_assertion(const SamlAssertion& a) const {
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
  if (auto audience = check_audience(a); !audience) return audience;
  const UtcInstant now = utc_now();
  const auto skew = std::chrono::seconds(kSamlClockSkewSeconds);
  if (a.not_before && now < *a.not_before - skew)
    return std::unexpected(authentication(fmt::format("SAML assertion not yet valid (NotBefore={}, now={})",
                                                      utc_display(*a.not_before), utc_display(now))));
  if (a.not_on_or_after && now >= *a.not_on_or_after + skew)
    return std::unexpected(authentication(fmt::format("SAML assertion has expired (NotOnOrAfter={}, now={})",
                                                      utc_display(*a.not_on_or_after), utc_display(now))));
  if (auto addressed = check_addressing(a, now); !addressed) return addressed;
  VERIDED_TRY(request, answered_request(a, now));
  switch (replay_.admit(a.id, replay_horizon(a), now)) {
    case SamlReplayCache::Admission::Admitted: break;
    case SamlReplayCache::Admission::Replayed:
      return std::unexpected(
          authentication(fmt::format("SAML assertion '{}' was already used; a replayed response is refused", a.id)));
    case SamlReplayCache::Admission::Full:
      return std::unexpected(authentication(fmt::format(
          "SAML replay cache is full ({} unexpired assertions); the assertion is refused until earlier ones expire",
          SamlReplayCache::kCapacity)));
  }
  // Taken last, so that a refused response leaves the request open for the real answer;
  // a second answer racing this one finds it gone.
  if (*request && !requests_.take(**request, now)) return std::unexpected(no_such_request(**request));
  observability::emit(observability::Level::Debug, kSamlTarget, "SAML assertion validated successfully",
                      {{"provider", config_.provider_name}, {"assertion_id", a.id}});
  return {};
}

Result<SamlAssertion, SSOError> saml_handle_response(const SamlHandler& handler, std::string_view payload) {
  if (payload.size() > kMaxSamlPayloadBytes)
    return std::unexpected(authentication(fmt::format("SAML payload too large ({} bytes)", payload.size())));
  VERIDED_TRY(document, payload_document(payload));
  const auto& configured = handler.config().idp_certificate_pem;
  const std::string_view pem = configured ? core::utf8::trim_white_space(*configured) : std::string_view();
  if (pem.empty()) return std::unexpected(configuration("idp_certificate_pem is required to verify SAML assertions"));
  auto fields = saml_verify::verify_saml_response(*document, pem);
  if (!fields)
    return std::unexpected(authentication(fmt::format("SAML signature verification failed: {}", fields.error().message())));
  VERIDED_TRY(assertion, assertion_from(std::move(*fields)));
  if (auto valid = handler.validate_assertion(*assertion); !valid) return std::unexpected(valid.error());
  return std::move(*assertion);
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
