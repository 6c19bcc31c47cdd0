// The delegate record classes: each line names a native record, its Python class and its
// docstring; record_class.hpp gives every one of them the same face.
//
// Requires the interpreter lock.
#pragma once

#include "bindings/python/delegate/record_class.hpp"
#include "delegate/audit/chain_record.hpp"
#include "delegate/runtime/governance_inputs.hpp"
#include "delegate/runtime/identity.hpp"
#include "delegate/runtime/messages.hpp"
#include "delegate/runtime/records.hpp"
#include "zarn/envelope_json.hpp"

namespace verided::py::delegate {

namespace rt = ::verided::delegate::runtime;

// Declares one tag struct, the compile-time description that RecordObject takes as its parameter.
// RECORD_NAME must be a string literal, because the docstring is joined from adjacent literals. A
// RECORD type with a bare comma, such as a template with two arguments, would be split into two
// macro arguments and needs an alias first. The expansion has no closing semicolon, so each use
// supplies it.
#define VERIDED_DELEGATE_SPINE(TAG, RECORD, NAME, RECORD_NAME)                                       \
  struct TAG {                                                                                        \
    using Record = RECORD;                                                                            \
    static constexpr const char* kName = NAME;                                                        \
    static constexpr const char* kDoc = "Python wrapper for the Delegate spine `" RECORD_NAME "` value type."; \
    static constexpr RecordGroup kGroup = RecordGroup::Spine;                                         \
  }

// Here the macro yields a struct DelegateIdTag whose Record is rt::DelegateId, whose kName is
// "DelegateId" and whose kGroup is Spine.
VERIDED_DELEGATE_SPINE(DelegateIdTag, rt::DelegateId, "DelegateId", "DelegateId");
VERIDED_DELEGATE_SPINE(DelegateIdentityTag, rt::DelegateIdentity, "DelegateIdentity", "DelegateIdentity");
VERIDED_DELEGATE_SPINE(DelegateIdentityMetadataTag, rt::DelegateIdentityMetadata, "DelegateIdentityMetadata",
                       "DelegateIdentityMetadata");
// The two names part here: Python sees the class as DelegateRole, while the docstring speaks of
// the native `Role`.
VERIDED_DELEGATE_SPINE(DelegateRoleTag, rt::Role, "DelegateRole", "Role");
VERIDED_DELEGATE_SPINE(DelegateRoleIdTag, rt::RoleId, "DelegateRoleId", "RoleId");
VERIDED_DELEGATE_SPINE(DelegateRoleBindingTag, rt::RoleBinding, "DelegateRoleBinding", "RoleBinding");
VERIDED_DELEGATE_SPINE(DelegateRoleScopeTag, rt::RoleScope, "DelegateRoleScope", "RoleScope");
VERIDED_DELEGATE_SPINE(DelegateCapabilitySetTag, rt::CapabilitySet, "DelegateCapabilitySet", "CapabilitySet");
VERIDED_DELEGATE_SPINE(DelegateVoiceAttrsTag, rt::VoiceAttrs, "DelegateVoiceAttrs", "VoiceAttrs");
// Not the state that a DelegateLifecycle moves through: RoleLifecycleState is a type of its own,
// and `transition` and the two table functions take the LifecycleState class declared next.
VERIDED_DELEGATE_SPINE(DelegateRoleLifecycleStateTag, rt::RoleLifecycleState, "DelegateRoleLifecycleState",
                       "RoleLifecycleState");
VERIDED_DELEGATE_SPINE(DelegateLifecycleStateTag, rt::LifecycleState, "DelegateLifecycleState", "LifecycleState");
// Wraps the runtime's own envelope type. The ConstraintEnvelope of vrix has a separate class,
// DelegateZarnConstraintEnvelope, further down, and the two are unrelated C++ types to the
// bindings.
VERIDED_DELEGATE_SPINE(DelegateConstraintEnvelopeTag, rt::DelegateConstraintEnvelope, "DelegateConstraintEnvelope",
                       "DelegateConstraintEnvelope");
VERIDED_DELEGATE_SPINE(DelegateMessageTag, rt::DelegateMessage, "DelegateMessage", "DelegateMessage");
VERIDED_DELEGATE_SPINE(DelegateInboundIntentEnvelopeTag, rt::InboundIntentEnvelope, "DelegateInboundIntentEnvelope",
                       "InboundIntentEnvelope");
VERIDED_DELEGATE_SPINE(DelegateIntentSourceTag, rt::IntentSource, "DelegateIntentSource", "IntentSource");
// Links the two genesis functions: `delegate_rooted_genesis` returns this class and
// `delegate_verify_genesis` takes it.
VERIDED_DELEGATE_SPINE(DelegateGenesisRecordTag, rt::GenesisRecord, "DelegateGenesisRecord", "GenesisRecord");
// The type is written out in full since it lives in the audit namespace, which the `rt` alias does
// not cover. Recording and lifecycle transitions both return this class, wrapped around the ledger
// entry they appended.
VERIDED_DELEGATE_SPINE(DelegateAuditChainRecordTag, ::verided::delegate::audit::AuditChainRecord,
                       "DelegateAuditChainRecord", "AuditChainRecord");
VERIDED_DELEGATE_SPINE(DelegatePrincipalTag, rt::Principal, "DelegatePrincipal", "Principal");
// The native type is governance::TrustPostureLevel, the same one that DelegateTrustPostureLevelTag
// wraps below. Separate tags make the two RecordObject types distinct, so one native type can have
// two Python classes with their own names, docstrings and groups.
VERIDED_DELEGATE_SPINE(DelegatePostureLevelTag, ::verided::governance::TrustPostureLevel, "DelegatePostureLevel",
                       "PostureLevel");

// Same shape as the spine macro, with its own docstring text and group; a record's group is thus
// settled by the macro that declares it. The rules on literals, commas and the semicolon hold here
// too.
#define VERIDED_DELEGATE_GOVERNANCE(TAG, RECORD, NAME, RECORD_NAME)                                  \
  struct TAG {                                                                                        \
    using Record = RECORD;                                                                            \
    static constexpr const char* kName = NAME;                                                        \
    static constexpr const char* kDoc =                                                               \
        "Python wrapper for the ZARN governance `" RECORD_NAME "` value type (S2b trust-check input)."; \
    static constexpr RecordGroup kGroup = RecordGroup::Governance;                                    \
  }

VERIDED_DELEGATE_GOVERNANCE(DelegateOrgDefinitionTag, ::verided::governance::OrgDefinition, "DelegateOrgDefinition",
                            "OrgDefinition");
// The native type is the runtime's KnowledgeItemInput, though the docstring calls it
// `KnowledgeItem`; the other governance tags wrap types from governance or vrix.
VERIDED_DELEGATE_GOVERNANCE(DelegateKnowledgeItemTag, rt::KnowledgeItemInput, "DelegateKnowledgeItem", "KnowledgeItem");
VERIDED_DELEGATE_GOVERNANCE(DelegateRoleClearanceTag, ::verided::governance::RoleClearance, "DelegateRoleClearance",
                            "RoleClearance");
// A different C++ type from PyDelegatePostureLevel, so a binding must name the one it means, even
// though the native records inside have the same type.
VERIDED_DELEGATE_GOVERNANCE(DelegateTrustPostureLevelTag, ::verided::governance::TrustPostureLevel,
                            "DelegateTrustPostureLevel", "TrustPostureLevel");

VERIDED_DELEGATE_GOVERNANCE(DelegateKnowledgeSharePolicyTag, ::verided::governance::KnowledgeSharePolicy,
                            "DelegateKnowledgeSharePolicy", "KnowledgeSharePolicy");

VERIDED_DELEGATE_GOVERNANCE(DelegateZarnBridgeTag, ::verided::governance::ZarnBridge, "DelegateZarnBridge",
                            "ZarnBridge");

VERIDED_DELEGATE_GOVERNANCE(DelegateDelegationScopeTag, ::verided::vrix::DelegationScope, "DelegateDelegationScope",
                            "DelegationScope");

// The extra word in the Python name keeps this class apart from DelegateConstraintEnvelope above;
// with the common prefix alone both would claim one name.
VERIDED_DELEGATE_GOVERNANCE(DelegateZarnConstraintEnvelopeTag, ::verided::vrix::constraints::ConstraintEnvelope,
                            "DelegateZarnConstraintEnvelope", "ConstraintEnvelope");

// The role and task envelopes are read by the governance engine's own codec.
#define VERIDED_DELEGATE_GOVERNANCE_CODEC(TAG, RECORD, NAME, RECORD_NAME, READER) \
  VERIDED_DELEGATE_GOVERNANCE(TAG##Base, RECORD, NAME, RECORD_NAME);               \
  struct TAG : TAG##Base {                                                        \
    static constexpr auto read = READER;                                          \
  }

// Expands to two structs: DelegateRoleEnvelopeTagBase, which has the usual governance members, and
// DelegateRoleEnvelopeTag, which inherits them and adds `read`, a constant pointer to
// read_role_envelope. The alias below must name the derived tag, since the base has no `read`.
VERIDED_DELEGATE_GOVERNANCE_CODEC(DelegateRoleEnvelopeTag, ::verided::governance::RoleEnvelope, "DelegateRoleEnvelope",
                                  "RoleEnvelope", &::verided::zarn::read_role_envelope);
// The reader must be the one for the record named on the same line; the macro only stores the
// pointer and does not compare the two.
VERIDED_DELEGATE_GOVERNANCE_CODEC(DelegateTaskEnvelopeTag, ::verided::governance::TaskEnvelope, "DelegateTaskEnvelope",
                                  "TaskEnvelope", &::verided::zarn::read_task_envelope);

#undef VERIDED_DELEGATE_GOVERNANCE_CODEC
#undef VERIDED_DELEGATE_GOVERNANCE

#undef VERIDED_DELEGATE_SPINE

using PyDelegateId = RecordObject<DelegateIdTag>;
using PyDelegateIdentity = RecordObject<DelegateIdentityTag>;
using PyDelegateIdentityMetadata = RecordObject<DelegateIdentityMetadataTag>;
using PyDelegateRole = RecordObject<DelegateRoleTag>;
using PyDelegateRoleId = RecordObject<DelegateRoleIdTag>;
using PyDelegateRoleBinding = RecordObject<DelegateRoleBindingTag>;
using PyDelegateConstraintEnvelope = RecordObject<DelegateConstraintEnvelopeTag>;
using PyDelegateMessage = RecordObject<DelegateMessageTag>;
using PyDelegateInboundIntentEnvelope = RecordObject<DelegateInboundIntentEnvelopeTag>;
using PyDelegateRoleScope = RecordObject<DelegateRoleScopeTag>;
using PyDelegateCapabilitySet = RecordObject<DelegateCapabilitySetTag>;
using PyDelegateVoiceAttrs = RecordObject<DelegateVoiceAttrsTag>;
using PyDelegateRoleLifecycleState = RecordObject<DelegateRoleLifecycleStateTag>;
using PyDelegateLifecycleState = RecordObject<DelegateLifecycleStateTag>;
using PyDelegateIntentSource = RecordObject<DelegateIntentSourceTag>;
using PyDelegateGenesisRecord = RecordObject<DelegateGenesisRecordTag>;
using PyDelegateAuditChainRecord = RecordObject<DelegateAuditChainRecordTag>;
using PyDelegatePrincipal = RecordObject<DelegatePrincipalTag>;
using PyDelegatePostureLevel = RecordObject<DelegatePostureLevelTag>;
using PyDelegateOrgDefinition = RecordObject<DelegateOrgDefinitionTag>;
using PyDelegateKnowledgeItem = RecordObject<DelegateKnowledgeItemTag>;
using PyDelegateRoleClearance = RecordObject<DelegateRoleClearanceTag>;
using PyDelegateKnowledgeSharePolicy = RecordObject<DelegateKnowledgeSharePolicyTag>;
using PyDelegateZarnBridge = RecordObject<DelegateZarnBridgeTag>;
using PyDelegateDelegationScope = RecordObject<DelegateDelegationScopeTag>;
using PyDelegateTrustPostureLevel = RecordObject<DelegateTrustPostureLevelTag>;
using PyDelegateRoleEnvelope = RecordObject<DelegateRoleEnvelopeTag>;
using PyDelegateTaskEnvelope = RecordObject<DelegateTaskEnvelopeTag>;
using PyDelegateZarnConstraintEnvelope = RecordObject<DelegateZarnConstraintEnvelopeTag>;

}  // namespace verided::py::delegate
