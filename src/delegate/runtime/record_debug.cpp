/*
 * Renders the delegate records, and the ledger, genesis and trust records they refer to, as nested
 * debug text. Each function turns its fields into finished strings and hands them to a
 * core::record_text builder, which adds the names and punctuation; a nested record is rendered
 * first and passed up as plain text. The helpers in the unnamed namespace cover the vrix types,
 * while the debug_text overloads form the public set and call one another by argument type.
 * Quoting is therefore decided where a field is rendered: rt::text for free text, a bare name for
 * an enumeration value.
 */
#include "delegate/runtime/record_debug.hpp"

#include <array>
#include <optional>
#include <vector>

#include "core/record_text.hpp"
#include "delegate/runtime/envelope_records.hpp"
#include "vrix/chain_records.hpp"
#include "vrix/record_fields.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::delegate::runtime {

namespace rt = core::record_text;

namespace {

// Passes the raw bytes of the id, and the result goes into fields without rt::text, which is why
// UUIDs appear unquoted.
std::string debug_uuid(const core::Uuid& id) { return rt::uuid(id.bytes()); }

// The text is quoted before it is wrapped, so an absent value prints as None and an empty one as
// Some(""), and the two stay distinct.
std::string debug_optional_text(const std::optional<std::string>& text) {
  return rt::optional(text ? std::optional<std::string>(rt::text(*text)) : std::nullopt);
}

// Renders the digest before wrapping it, because rt::optional takes text that is already finished
// and only adds the Some or None.
std::string debug_some_bytes(const std::optional<vrix::Digest>& digest) {
  return rt::optional(digest ? std::optional<std::string>(rt::bytes(*digest)) : std::nullopt);
}

// Names go in unquoted, in the order of the vector and with duplicates kept, so two lists with the
// same members in a different order give different text.
std::string debug_capabilities(const std::vector<vrix::Capability>& capabilities) {
  std::vector<std::string> names;
  for (vrix::Capability c : capabilities) names.emplace_back(vrix::json_name(c));
  return rt::sequence(names);
}

// Unlike capability names, these are free text, so each is quoted and escaped before joining; a
// comma inside one element cannot then be mistaken for a separator.
std::string debug_texts(const std::vector<std::string>& texts) {
  std::vector<std::string> quoted;
  for (const auto& t : texts) quoted.push_back(rt::text(t));
  return rt::sequence(quoted);
}

// allowed_tools keeps two cases apart: no list at all prints as None, while a list with no entries
// prints as Some around an empty sequence.
std::string debug_dimensions(const vrix::ConstraintDimensions& d) {
  return rt::Record("ConstraintDimensions")
      .field("allow_network", rt::boolean(d.allow_network))
      .field("allow_filesystem", rt::boolean(d.allow_filesystem))
      .field("allow_code_execution", rt::boolean(d.allow_code_execution))
      .field("allow_state_mutation", rt::boolean(d.allow_state_mutation))
      .field("allow_delegation", rt::boolean(d.allow_delegation))
      .field("max_context_tokens", rt::unsigned_integer(d.max_context_tokens))
      .field("allowed_tools",
             rt::optional(d.allowed_tools ? std::optional<std::string>(debug_texts(*d.allowed_tools)) : std::nullopt))
      .field("reasoning_required", rt::boolean(d.reasoning_required))
      .finish();
}

std::string debug_limits(const vrix::ResourceLimits& l) {
  return rt::Record("ResourceLimits")
      .field("max_llm_calls", rt::unsigned_integer(l.max_llm_calls))
      .field("max_tool_calls", rt::unsigned_integer(l.max_tool_calls))
      .field("max_total_tokens", rt::unsigned_integer(l.max_total_tokens))
      .field("max_execution_secs", rt::unsigned_integer(l.max_execution_secs))
      .finish();
}

// The level is the bare protocol name from vrix::json_name, not the variant name that the
// debug_text overload for vrix::Posture gives.
std::string debug_posture(const vrix::TrustPosture& p) {
  return rt::Record("TrustPosture")
      .field("level", vrix::json_name(p.level))
      .field("constraints", debug_dimensions(p.constraints))
      .field("resource_limits", debug_limits(p.resource_limits))
      .field("capabilities", debug_capabilities(p.capabilities))
      .finish();
}

std::string debug_tsa(const vrix::Rfc3161Timestamp& t) {
  return rt::Record("Rfc3161Timestamp")
      .field("tsa_response", rt::bytes(t.tsa_response))
      .field("tsa_url", rt::text(t.tsa_url))
      .field("verified", rt::boolean(t.verified))
      .finish();
}

// Identifiers held as texts of their own type print as wrappers: `AgentId("a")`.
std::string debug_wrapped_text(std::string_view type, const std::string& text) {
  return rt::Tuple(type).item(rt::text(text)).finish();
}

// trust_level and constraints are read from the block's own fields, not from its posture, so the
// text shows both sets even when they differ. parent_hash and payload_hash are printed bare,
// whereas the reasoning and posture hashes are optional and come out as Some or None. The
// signatures supply their own text through debug().
std::string debug_trust_block(const vrix::TrustBlock& b) {
  return rt::Record("TrustBlock")
      .field("block_id", debug_uuid(b.block_id))
      .field("parent_hash", rt::bytes(b.parent_hash))
      .field("agent_id", debug_wrapped_text("AgentId", b.agent_id))
      .field("posture", debug_posture(b.posture))
      .field("trust_level", vrix::json_name(b.trust_level))
      .field("constraints", debug_dimensions(b.constraints))
      .field("issued_by", debug_wrapped_text("OrgId", b.issued_by))
      .field("issued_at", vrix::json_instant(b.issued_at))
      .field("expires_at", rt::optional(b.expires_at ? std::optional<std::string>(vrix::json_instant(*b.expires_at))
                                                     : std::nullopt))
      .field("payload_hash", rt::bytes(b.payload_hash))
      .field("signature", b.signature.debug())
      .field("rfc3161_timestamp",
             rt::optional(b.rfc3161_timestamp ? std::optional<std::string>(debug_tsa(*b.rfc3161_timestamp))
                                              : std::nullopt))
      .field("reasoning_trace",
             rt::optional(b.reasoning_trace ? std::optional<std::string>(debug_text(*b.reasoning_trace))
                                            : std::nullopt))
      .field("reasoning_trace_hash", debug_some_bytes(b.reasoning_trace_hash))
      .field("reasoning_signature",
             rt::optional(b.reasoning_signature ? std::optional<std::string>(b.reasoning_signature->debug())
                                                : std::nullopt))
      .field("posture_hash", debug_some_bytes(b.posture_hash))
      .finish();
}

std::string debug_content(const vrix::LedgerContent& content) {
  return std::visit(
      [](const auto& alt) -> std::string {
        using Alt = std::decay_t<decltype(alt)>;
        // The trust block alternative is the one read through block; the others are read through
        // payload. The choice must be made at compile time, since the branch not taken would name
        // a member the type lacks. A new alternative needs kVariant and a payload that rt::json
        // accepts, or a branch of its own here.
        if constexpr (std::is_same_v<Alt, vrix::LedgerTrustBlock>) {
          return rt::Tuple(Alt::kVariant).item(debug_trust_block(alt.block)).finish();
        } else {
          return rt::Tuple(Alt::kVariant).item(rt::json(alt.payload)).finish();
        }
      },
      content);
}

}  // namespace

// A single-value record prints as a tuple, so an id reads as DelegateId(...) with the bare UUID
// inside, and a role id with the same UUID still looks different.
std::string debug_text(const DelegateId& id) { return rt::Tuple("DelegateId").item(debug_uuid(id.value)).finish(); }
std::string debug_text(const RoleId& id) { return rt::Tuple("RoleId").item(debug_uuid(id.value)).finish(); }

// Only delegate_id is a typed id and prints with its wrapper; the three references are plain
// strings and print quoted.
std::string debug_text(const DelegateIdentity& identity) {
  return rt::Record("DelegateIdentity")
      .field("delegate_id", debug_text(identity.delegate_id))
      .field("sovereign_ref", rt::text(identity.sovereign_ref))
      .field("role_binding_ref", rt::text(identity.role_binding_ref))
      .field("genesis_ref", rt::text(identity.genesis_ref))
      .finish();
}

std::string debug_text(const DelegateIdentityMetadata& metadata) {
  return rt::Record("DelegateIdentityMetadata")
      .field("organization_id", rt::text(metadata.organization_id))
      .field("role_id", debug_text(metadata.role_id))
      .field("spec_version", rt::text(metadata.spec_version))
      .finish();
}

std::string debug_text(const Role& role) {
  return rt::Record("Role")
      .field("role_id", debug_text(role.role_id))
      .field("display_name", rt::text(role.display_name))
      .field("scope", debug_text(role.scope))
      .field("lifecycle", debug_text(role.lifecycle))
      .finish();
}

// Each segment becomes a complete AddressSegment record before the list is joined, in the order
// that segments() yields them. An address without segments still prints its field, with an empty
// sequence.
std::string debug_text(const governance::Address& address) {
  std::vector<std::string> segments;
  for (const auto& segment : address.segments()) {
    segments.push_back(rt::Record("AddressSegment")
                           .field("node_type", governance::node_type_name(segment.node_type))
                           .field("sequence", rt::unsigned_integer(segment.sequence))
                           .finish());
  }
  return rt::Record("Address").field("segments", rt::sequence(segments)).finish();
}

std::string debug_text(const RoleScope& scope) {
  return rt::Record("RoleScope")
      .field("domain", debug_text(scope.domain))
      .field("capabilities", debug_text(scope.capabilities))
      .finish();
}

// Uses the same bare names as debug_capabilities but adds the CapabilitySet record around them, so
// a role scope shows one more level of nesting than a trust posture does.
std::string debug_text(const CapabilitySet& capabilities) {
  std::vector<std::string> names;
  for (vrix::Capability c : capabilities.capabilities) names.emplace_back(vrix::json_name(c));
  return rt::Record("CapabilitySet").field("capabilities", rt::sequence(names)).finish();
}

// The agent id is quoted text here, without the AgentId wrapper that the trust block puts around
// its own.
std::string debug_text(const Principal& principal) {
  return rt::Record("Principal").field("agent_id", rt::text(principal.agent_id)).finish();
}

std::string debug_text(const VoiceAttrs& voice) {
  return rt::Record("VoiceAttrs")
      .field("display_name", debug_optional_text(voice.display_name))
      .field("attribution", debug_optional_text(voice.attribution))
      .finish();
}

std::string debug_text(const DelegateMessage& message) {
  return rt::Record("DelegateMessage")
      .field("from", debug_text(message.from))
      .field("to", debug_text(message.to))
      .field("payload", rt::json(message.payload))
      .field("envelope_ref", rt::text(message.envelope_ref))
      .field("audit_ref", rt::text(message.audit_ref))
      .finish();
}

std::string debug_text(const RoleBinding& binding) {
  return rt::Record("RoleBinding")
      .field("role_ref", debug_text(binding.role_ref))
      .field("voice", debug_text(binding.voice))
      .finish();
}

// The payload goes through rt::json, which shows the kind of each JSON value, so this text is not
// JSON and differs from what write_json produces.
std::string debug_text(const InboundIntentEnvelope& intent) {
  return rt::Record("InboundIntentEnvelope")
      .field("originator", rt::text(intent.originator))
      .field("source", std::string(name(intent.source)))
      .field("payload", rt::json(intent.payload))
      .field("received_at", vrix::json_instant(intent.received_at))
      .finish();
}

// These overloads let a record render an enumeration field with the same debug_text call as a
// nested record. The name is copied into a string, as the other overloads return one.
std::string debug_text(RoleLifecycleState state) { return std::string(name(state)); }
std::string debug_text(LifecycleState state) { return std::string(name(state)); }
std::string debug_text(IntentSource source) { return std::string(name(source)); }

// prev_entry_hash is optional, so an entry without a predecessor hash prints None there, while
// entry_hash is always printed as bytes.
std::string debug_text(const vrix::LedgerEntry& entry) {
  return rt::Record("LedgerEntry")
      .field("entry_id", debug_uuid(entry.entry_id))
      .field("sequence", rt::unsigned_integer(entry.sequence))
      .field("prev_entry_hash",
             rt::optional(entry.prev_entry_hash ? std::optional<std::string>(rt::bytes(*entry.prev_entry_hash))
                                                : std::nullopt))
      .field("entry_hash", rt::bytes(entry.entry_hash))
      .field("content", debug_content(entry.content))
      .field("timestamp", vrix::json_instant(entry.timestamp))
      .finish();
}

std::string debug_text(const audit::AuditChainRecord& record) {
  return rt::Record("AuditChainRecord").field("entry", debug_text(record.entry)).finish();
}

// Metadata keys and values are both quoted here, before rt::map sees them, and are passed on in
// the iteration order of block.metadata.
std::string debug_text(const vrix::chain::GenesisBlock& block) {
  std::vector<std::pair<std::string, std::string>> metadata;
  for (const auto& [k, v] : block.metadata) metadata.emplace_back(rt::text(k), rt::text(v));
  return rt::Record("GenesisBlock")
      .field("org_id", rt::text(block.org_id))
      .field("public_key_hex", rt::text(block.public_key_hex))
      .field("created_at", vrix::json_instant(block.created_at))
      .field("capabilities", debug_capabilities(block.capabilities))
      .field("constraints", debug_dimensions(block.constraints))
      .field("metadata", rt::map(metadata))
      .finish();
}

std::string debug_text(const ConformanceVector& vector) {
  // The anchor is a record of its own around a single section text, built in place from its
  // accessor. expected is an enumeration value and stays unquoted, unlike the texts around it.
  return rt::Record("ConformanceVector")
      .field("id", rt::text(vector.id))
      .field("spec_anchor", rt::Record("SpecAnchor").field("section", rt::text(vector.spec_anchor.section())).finish())
      .field("given", rt::text(vector.given))
      .field("behaviour", rt::text(vector.behaviour))
      .field("expected", name(vector.expected))
      .finish();
}

std::string_view name(governance::TrustPostureLevel level) { return governance::posture_name(level); }

namespace {

// The governance posture levels and the trust protocol's postures are the same five, in
// the same order.
constexpr std::array<std::string_view, 5> kPostureVariantNames{"PseudoAgent", "Supervised", "SharedPlanning",
                                                               "ContinuousInsight", "Delegated"};

}  // namespace

// Indexes the table by the enumerator's number, so the value must lie between 0 and 4; 1 gives
// "Supervised". Adding or moving a level means changing the table with it.
std::string debug_text(governance::TrustPostureLevel level) {
  return std::string(kPostureVariantNames[static_cast<std::size_t>(level)]);
}

// Shares the table with the governance overload, which holds only while both enumerations keep the
// same order.
std::string debug_text(vrix::Posture posture) {
  return std::string(kPostureVariantNames[static_cast<std::size_t>(posture)]);
}

// The genesis member is printed under the label "block". Its capabilities are strings and so come
// out quoted, whereas those inside the nested GenesisBlock are enumeration values with bare names.
std::string debug_text(const GenesisRecord& record) {
  return rt::Record("GenesisRecord")
      .field("block", debug_text(record.genesis))
      .field("spec_version", rt::text(record.spec_version))
      .field("capabilities", debug_texts(record.capabilities))
      .finish();
}

}  // namespace verided::delegate::runtime
