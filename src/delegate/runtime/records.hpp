// The delegate records in JSON: the delegate-only enumerations (role lifecycle, delegate
// lifecycle, intent source, behavioural outcome), capability sets, role scopes, principals,
// voice attributes, conformance vectors in their wire form and genesis records. Each record
// is written densely, fields in declaration order, an absent optional as null; each is read
// in object form (unknown members skipped, a repeated member refused even with an equal
// value, the first missing required member named) or array form (every field by position).
// Enumeration names are exact and case-sensitive. Delegation scopes are the trust
// protocol's own record (vrix::DelegationScope). Pure functions over plain values; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "governance/addressing.hpp"
#include "governance/records.hpp"
#include "vrix/chain_records.hpp"
#include "vrix/delegation.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::delegate::runtime {

enum class RoleLifecycleState : std::uint8_t { Draft, Active, Suspended, Retired };
enum class LifecycleState : std::uint8_t { Proposed, Instantiated, PostureGraded, Active, Retired, Archived };
enum class IntentSource : std::uint8_t { Human, Agent, System };
enum class BehaviouralOutcome : std::uint8_t { Accept, Reject, EscalateToHuman };

inline constexpr std::array<std::string_view, 4> kRoleLifecycleNames{"Draft", "Active", "Suspended", "Retired"};
inline constexpr std::array<std::string_view, 6> kLifecycleNames{"Proposed", "Instantiated", "PostureGraded",
                                                                 "Active",   "Retired",      "Archived"};
inline constexpr std::array<std::string_view, 3> kIntentSourceNames{"Human", "Agent", "System"};
inline constexpr std::array<std::string_view, 3> kBehaviouralOutcomeNames{"Accept", "Reject", "EscalateToHuman"};

// The wire names, which are also the display forms.
std::string_view name(RoleLifecycleState state);
std::string_view name(LifecycleState state);
std::string_view name(IntentSource source);
std::string_view name(BehaviouralOutcome outcome);

// The trust protocol's capability kinds, stored order and duplicates kept.
struct CapabilitySet {
  std::vector<vrix::Capability> capabilities;

  void write_json(std::string& out) const;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<CapabilitySet>("CapabilitySet", j::required("capabilities", &CapabilitySet::capabilities));
  }
  friend bool operator==(const CapabilitySet&, const CapabilitySet&) = default;
};

// Where a role sits (an address checked by the address grammar when read) and what it may do.
struct RoleScope {
  governance::Address domain;
  CapabilitySet capabilities;

  void write_json(std::string& out) const;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<RoleScope>("RoleScope", j::required("domain", &RoleScope::domain),
                                j::required("capabilities", &RoleScope::capabilities));
  }
  friend bool operator==(const RoleScope&, const RoleScope&) = default;
};

// The agent on either end of a delegate message.
struct Principal {
  std::string agent_id;

  void write_json(std::string& out) const;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<Principal>("Principal", j::required("agent_id", &Principal::agent_id));
  }
  friend bool operator==(const Principal&, const Principal&) = default;
};

// How a role binding speaks; either value may be absent.
struct VoiceAttrs {
  std::optional<std::string> display_name;
  std::optional<std::string> attribution;

  void write_json(std::string& out) const;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<VoiceAttrs>("VoiceAttrs", j::optional_member("display_name", &VoiceAttrs::display_name),
                                 j::optional_member("attribution", &VoiceAttrs::attribution));
  }
  friend bool operator==(const VoiceAttrs&, const VoiceAttrs&) = default;
};

// The published form of one conformance vector; only its shape is checked here.
struct ConformanceVectorWire {
  std::string id;
  std::string spec_anchor;
  std::string given;
  std::string behaviour;
  BehaviouralOutcome expected = BehaviouralOutcome::Accept;

  void write_json(std::string& out) const;
  static constexpr auto json_record() {
    using T = ConformanceVectorWire;
    namespace j = core::json;
    return j::record<T>("ConformanceVectorWire", j::required("id", &T::id),
                        j::required("spec_anchor", &T::spec_anchor), j::required("given", &T::given),
                        j::required("behaviour", &T::behaviour), j::required("expected", &T::expected));
  }
  friend bool operator==(const ConformanceVectorWire&, const ConformanceVectorWire&) = default;
};

// A delegate's genesis: the trust-chain genesis block naming the chain owner's key (the
// member "block"), the version of the delegate rules it was made under, and the delegate's
// capability identifiers (free texts, unlike the block's capability kinds).
struct GenesisRecord {
  vrix::chain::GenesisBlock genesis;
  std::string spec_version;
  std::vector<std::string> capabilities;

  void write_json(std::string& out) const;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<GenesisRecord>("GenesisRecord", j::required("block", &GenesisRecord::genesis),
                                    j::required("spec_version", &GenesisRecord::spec_version),
                                    j::required("capabilities", &GenesisRecord::capabilities));
  }
  friend bool operator==(const GenesisRecord&, const GenesisRecord&) = default;
};

// Dense text of a record (write_json into a fresh buffer).
template <class T>
std::string to_json(const T& record) {
  std::string out;
  record.write_json(out);
  return out;
}
void write_address(std::string& out, const governance::Address& address);
void write_capabilities(std::string& out, const std::vector<vrix::Capability>& capabilities);

// Whole-text readers: one value, then only whitespace. Errors carry line and column.
template <class T>
Result<T, core::json::Error> from_json(std::string_view text) {
  return core::json::read<T>(text);
}
Result<governance::Address, core::json::Error> address_from_json(std::string_view text);

}  // namespace verided::delegate::runtime

namespace verided::core::json {

template <>
struct EnumNames<::verided::delegate::runtime::RoleLifecycleState> {
  static constexpr auto kNames = ::verided::delegate::runtime::kRoleLifecycleNames;
};
template <>
struct EnumNames<::verided::delegate::runtime::LifecycleState> {
  static constexpr auto kNames = ::verided::delegate::runtime::kLifecycleNames;
};
template <>
struct EnumNames<::verided::delegate::runtime::IntentSource> {
  static constexpr auto kNames = ::verided::delegate::runtime::kIntentSourceNames;
};
template <>
struct EnumNames<::verided::delegate::runtime::BehaviouralOutcome> {
  static constexpr auto kNames = ::verided::delegate::runtime::kBehaviouralOutcomeNames;
};

}  // namespace verided::core::json
