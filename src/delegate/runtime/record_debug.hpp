// The record text form of the delegate records, as their Python reprs embed it: records as
// `Name { field: value, ... }`, single-value records as `Name(value)`, enumeration values by
// bare name, UUIDs unquoted, texts quoted and escaped, optionals as `None` / `Some(..)`,
// digests as lists of 32 numbers, JSON values by kind (`Object {"a": Number(1)}`) and the
// trust block a ledger entry may carry in its record form (its agent and issuer as
// `AgentId("a")` and `OrgId("o")`, its signatures as `TrustSignature { hex: "..." }`).
// Pure functions; any thread.
#pragma once

#include <string>

#include "delegate/audit/chain_record.hpp"
#include "delegate/runtime/conformance.hpp"
#include "delegate/runtime/identity.hpp"
#include "delegate/runtime/messages.hpp"
#include "delegate/runtime/records.hpp"
#include "governance/addressing.hpp"
#include "governance/enums.hpp"
#include "vrix/ledger_entry.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::delegate::runtime {

std::string debug_text(const DelegateId& id);
std::string debug_text(const RoleId& id);
std::string debug_text(const DelegateIdentity& identity);
std::string debug_text(const DelegateIdentityMetadata& metadata);
std::string debug_text(const Role& role);
std::string debug_text(const RoleScope& scope);
std::string debug_text(const CapabilitySet& capabilities);
std::string debug_text(const Principal& principal);
std::string debug_text(const VoiceAttrs& voice);
std::string debug_text(const DelegateMessage& message);
std::string debug_text(const RoleBinding& binding);
std::string debug_text(const InboundIntentEnvelope& intent);
std::string debug_text(RoleLifecycleState state);
std::string debug_text(LifecycleState state);
std::string debug_text(IntentSource source);
std::string debug_text(const governance::Address& address);
std::string debug_text(const vrix::LedgerEntry& entry);
std::string debug_text(const audit::AuditChainRecord& record);
std::string debug_text(const vrix::chain::GenesisBlock& block);
std::string debug_text(const GenesisRecord& record);
std::string debug_text(const ConformanceVector& vector);
// Posture levels: written by their canonical spelling ("supervised"), shown by their
// variant name (`Supervised`).
std::string_view name(governance::TrustPostureLevel level);
std::string debug_text(governance::TrustPostureLevel level);
std::string debug_text(vrix::Posture posture);

}  // namespace verided::delegate::runtime
