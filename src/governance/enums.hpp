// The closed value sets of the governance data model: classification levels, trust
// postures, vetting states, verdict zones, bridge kinds and approval states, posture tiers.
// Each lists the names its readers accept (several may name one value), the one name its
// writers emit and, where messages show it, its text form. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace verided::governance {

// Accepted names in message order, each with the value it reads as.
struct EnumName {
  std::string_view name;
  std::uint8_t value;
};

// The value an accepted name reads as, or nullopt.
std::optional<std::uint8_t> lookup_enum_name(std::span<const EnumName> names, std::string_view text);
// "unknown variant `x`, expected one of `a`, `b`, ..." over the accepted names.
std::string unknown_enum_name(std::span<const EnumName> names, std::string_view text);

enum class ClassificationLevel : std::uint8_t { Public, Restricted, Confidential, Secret, TopSecret };
enum class TrustPostureLevel : std::uint8_t { PseudoAgent, Supervised, SharedPlanning, ContinuousInsight, Delegated };
enum class VettingStatus : std::uint8_t { Pending, Active, Suspended, Expired, Revoked };
enum class GradientZone : std::uint8_t { AutoApproved, Flagged, Held, Blocked };
enum class BridgeType : std::uint8_t { Standing, Scoped, AdHoc };
enum class PostureTier : std::uint8_t { Zone1Pseudo, Zone2Guardian, Zone3Cognate, Zone4Delegated };
enum class KnowledgeLifecycle : std::uint8_t { Unspecified, Draft, Review, Published, Archived, Retracted };

inline constexpr std::array<EnumName, 10> kClassificationNames{{{"Public", 0},
                                                                {"public", 0},
                                                                {"Restricted", 1},
                                                                {"restricted", 1},
                                                                {"Confidential", 2},
                                                                {"confidential", 2},
                                                                {"Secret", 3},
                                                                {"secret", 3},
                                                                {"TopSecret", 4},
                                                                {"top_secret", 4}}};
inline constexpr std::array<EnumName, 14> kTrustPostureNames{{{"PseudoAgent", 0},
                                                              {"pseudo", 0},
                                                              {"pseudo_agent", 0},
                                                              {"Supervised", 1},
                                                              {"supervised", 1},
                                                              {"tool", 1},
                                                              {"SharedPlanning", 2},
                                                              {"shared_planning", 2},
                                                              {"ContinuousInsight", 3},
                                                              {"autonomous", 3},
                                                              {"continuous_insight", 3},
                                                              {"Delegated", 4},
                                                              {"delegated", 4},
                                                              {"delegating", 4}}};
inline constexpr std::array<EnumName, 4> kGradientZoneNames{
    {{"AutoApproved", 0}, {"Flagged", 1}, {"Held", 2}, {"Blocked", 3}}};
inline constexpr std::array<EnumName, 3> kBridgeTypeNames{{{"Standing", 0}, {"Scoped", 1}, {"AdHoc", 2}}};
inline constexpr std::array<EnumName, 4> kPostureTierNames{
    {{"zone1_pseudo", 0}, {"zone2_guardian", 1}, {"zone3_cognate", 2}, {"zone4_delegated", 3}}};
inline constexpr std::array<EnumName, 10> kVettingStatusNames{{{"Pending", 0},
                                                               {"pending", 0},
                                                               {"Active", 1},
                                                               {"active", 1},
                                                               {"Suspended", 2},
                                                               {"suspended", 2},
                                                               {"Expired", 3},
                                                               {"expired", 3},
                                                               {"Revoked", 4},
                                                               {"revoked", 4}}};
inline constexpr std::array<EnumName, 6> kKnowledgeLifecycleNames{{{"unspecified", 0},
                                                                   {"draft", 1},
                                                                   {"review", 2},
                                                                   {"published", 3},
                                                                   {"archived", 4},
                                                                   {"retracted", 5}}};

// Written names (and, for classification and posture, the text forms).
std::string_view classification_name(ClassificationLevel level);  // "public" ... "top_secret"
std::string_view posture_name(TrustPostureLevel posture);          // "pseudo_agent" ... "delegated"
std::string_view vetting_name(VettingStatus status);               // "pending" ... "revoked"
std::string_view vetting_caps(VettingStatus status);               // "PENDING" ... "REVOKED"

// The states a vetting may move to next, in a fixed order: pending to active or revoked;
// active to suspended, expired or revoked; suspended to active or revoked; expired to
// pending or revoked. Revoked is final and no state moves to itself.
std::span<const VettingStatus> vetting_transitions(VettingStatus from);
bool vetting_can_transition(VettingStatus from, VettingStatus to);
std::string_view gradient_zone_wire(GradientZone zone);            // "AutoApproved" ... "Blocked"
// "auto_approved", "flagged", "held", "blocked".
std::string_view zone_name(GradientZone zone);
std::string_view bridge_type_name(BridgeType type);
std::string_view posture_tier_name(PostureTier tier);
std::string_view knowledge_lifecycle_name(KnowledgeLifecycle lifecycle);  // "unspecified" ... "retracted"

// The classification a posture caps a clearance at: the level of the same rank.
inline ClassificationLevel posture_ceiling(TrustPostureLevel posture) {
  return static_cast<ClassificationLevel>(static_cast<std::uint8_t>(posture));
}

// A free-form classification level: lower-cased (full Unicode mapping), then one of public,
// restricted, confidential, secret, top_secret or topsecret; otherwise the message
// "invalid classification level: '<lower-cased>'. Valid values: ...".
Result<ClassificationLevel, std::string> parse_classification_level(std::string_view text);

// A bridge's approval state; a rejection carries its reason.
struct BridgeApprovalStatus {
  enum class Kind : std::uint8_t { Pending, Approved, Rejected };
  Kind kind = Kind::Approved;
  std::string reason;  // Rejected

  static BridgeApprovalStatus pending() { return {Kind::Pending, {}}; }
  static BridgeApprovalStatus approved() { return {Kind::Approved, {}}; }
  static BridgeApprovalStatus rejected(std::string reason) { return {Kind::Rejected, std::move(reason)}; }

  // "pending", "approved", "rejected: {reason}".
  std::string text() const;
  friend bool operator==(const BridgeApprovalStatus&, const BridgeApprovalStatus&) = default;
};

// Enumerations whose readers accept several names per value.
template <class E>
struct EnumTable;
template <>
struct EnumTable<ClassificationLevel> {
  static constexpr std::span<const EnumName> names() { return kClassificationNames; }
};
template <>
struct EnumTable<TrustPostureLevel> {
  static constexpr std::span<const EnumName> names() { return kTrustPostureNames; }
};
template <>
struct EnumTable<GradientZone> {
  static constexpr std::span<const EnumName> names() { return kGradientZoneNames; }
};
template <>
struct EnumTable<BridgeType> {
  static constexpr std::span<const EnumName> names() { return kBridgeTypeNames; }
};
template <>
struct EnumTable<PostureTier> {
  static constexpr std::span<const EnumName> names() { return kPostureTierNames; }
};
template <>
struct EnumTable<VettingStatus> {
  static constexpr std::span<const EnumName> names() { return kVettingStatusNames; }
};
template <>
struct EnumTable<KnowledgeLifecycle> {
  static constexpr std::span<const EnumName> names() { return kKnowledgeLifecycleNames; }
};

template <class E>
concept GovernanceEnum = requires { EnumTable<E>::names(); };

// The JSON form of a table enumeration: a name, or a one-member object whose value is null.
bool read_table_enum(core::json::Reader& r, std::span<const EnumName> names, std::uint8_t& out);
bool read_approval_status(core::json::Reader& r, BridgeApprovalStatus& out);

}  // namespace verided::governance

namespace verided::core::json {

template <class E>
  requires ::verided::governance::GovernanceEnum<E>
struct FieldReader<E> {
  static bool read(Reader& r, E& out) {
    std::uint8_t value = 0;
    if (!::verided::governance::read_table_enum(r, ::verided::governance::EnumTable<E>::names(), value)) return false;
    out = static_cast<E>(value);
    return true;
  }
};

template <>
struct FieldReader<::verided::governance::BridgeApprovalStatus> {
  static bool read(Reader& r, ::verided::governance::BridgeApprovalStatus& out) {
    return ::verided::governance::read_approval_status(r, out);
  }
};

}  // namespace verided::core::json
