/*
 * Turns the governance enumerations into text and back, and holds the rules for which vetting
 * state may follow which. Writing indexes a fixed table by the enumerator's numeric value, so
 * table order and enumerator order must stay in step. Reading goes through name tables in which
 * several spellings may share one value, and the position found is then mapped to that value.
 * Bridge approval is read as a tagged JSON enum instead, because a rejection carries data. The
 * functions keep no mutable state.
 */
#include "governance/enums.hpp"

#include <utility>
#include <variant>

#include "core/case_mapping.hpp"
#include <vector>

namespace verided::governance {

namespace {

// Position is the enumerator's value, so index 4 must stay "top_secret" for TopSecret. Reordering
// either side would silently write wrong names.
constexpr std::array<std::string_view, 5> kClassificationWritten{"public", "restricted", "confidential", "secret",
                                                                 "top_secret"};
constexpr std::array<std::string_view, 5> kPostureWritten{"pseudo_agent", "supervised", "shared_planning",
                                                          "continuous_insight", "delegated"};
constexpr std::array<std::string_view, 5> kVettingNames{"pending", "active", "suspended", "expired", "revoked"};
constexpr std::array<std::string_view, 5> kVettingCaps{"PENDING", "ACTIVE", "SUSPENDED", "EXPIRED", "REVOKED"};
constexpr std::array<std::string_view, 4> kZoneText{"auto_approved", "flagged", "held", "blocked"};

// Gives an empty view for an index past the end, so a value cast from an out-of-range number
// yields no name instead of an out-of-bounds read.
template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& names, std::uint8_t index) {
  return index < N ? names[index] : std::string_view{};
}

// Copies views, not characters, and keeps the order, so an index into the result is also an index
// into the given table.
std::vector<std::string_view> plain_names(std::span<const EnumName> names) {
  std::vector<std::string_view> out;
  out.reserve(names.size());
  for (const EnumName& n : names) out.push_back(n.name);
  return out;
}

// These three types are the alternatives read_tagged_enum chooses between by their kVariant text.
// Only the rejected one has a record, since it alone has a member to read.
struct PendingAlt {
  static constexpr std::string_view kVariant = "pending";
};
struct ApprovedAlt {
  static constexpr std::string_view kVariant = "approved";
};
struct RejectedAlt {
  static constexpr std::string_view kVariant = "rejected";
  std::string reason;
  static constexpr auto json_record() {
    return core::json::record<RejectedAlt>("Rejected", core::json::required("reason", &RejectedAlt::reason));
  }
};

}  // namespace

// Matching is exact and case-sensitive: in the classification table "TopSecret" and "top_secret"
// both give 4, while "TOP_SECRET" gives nullopt.
std::optional<std::uint8_t> lookup_enum_name(std::span<const EnumName> names, std::string_view text) {
  for (const EnumName& n : names) {
    if (n.name == text) return n.value;
  }
  return std::nullopt;
}

std::string unknown_enum_name(std::span<const EnumName> names, std::string_view text) {
  const std::vector<std::string_view> plain = plain_names(names);
  return core::json::detail::unknown_variant(text, plain);
}

std::string_view classification_name(ClassificationLevel level) {
  return pick(kClassificationWritten, static_cast<std::uint8_t>(level));
}
std::string_view posture_name(TrustPostureLevel posture) { return pick(kPostureWritten, static_cast<std::uint8_t>(posture)); }
std::string_view vetting_name(VettingStatus status) { return pick(kVettingNames, static_cast<std::uint8_t>(status)); }
std::string_view vetting_caps(VettingStatus status) { return pick(kVettingCaps, static_cast<std::uint8_t>(status)); }

std::span<const VettingStatus> vetting_transitions(VettingStatus from) {
  using V = VettingStatus;
  // Static storage is what lets the function return spans over these arrays; as ordinary locals
  // they would dangle once it returned.
  static constexpr std::array<V, 2> kFromPending{V::Active, V::Revoked};
  static constexpr std::array<V, 3> kFromActive{V::Suspended, V::Expired, V::Revoked};
  static constexpr std::array<V, 2> kFromSuspended{V::Active, V::Revoked};
  static constexpr std::array<V, 2> kFromExpired{V::Pending, V::Revoked};
  switch (from) {
    case V::Pending: return kFromPending;
    case V::Active: return kFromActive;
    case V::Suspended: return kFromSuspended;
    case V::Expired: return kFromExpired;
    case V::Revoked: break;
  }
  // Reached for Revoked and for a value outside the enumeration; the empty span means no move is
  // allowed.
  return {};
}

// Expired to Active is false, since Expired leads only to Pending or Revoked; the vetting has to
// pass through Pending first.
bool vetting_can_transition(VettingStatus from, VettingStatus to) {
  for (VettingStatus next : vetting_transitions(from)) {
    if (next == to) return true;
  }
  return false;
}
std::string_view gradient_zone_wire(GradientZone zone) {
  // The mask keeps the index inside the four-entry table, which lists one name per value in
  // enumerator order.
  return kGradientZoneNames[static_cast<std::uint8_t>(zone) & 3].name;
}
std::string_view zone_name(GradientZone zone) { return pick(kZoneText, static_cast<std::uint8_t>(zone)); }
// Three entries cannot be bounded by a bit mask, hence the remainder.
std::string_view bridge_type_name(BridgeType type) { return kBridgeTypeNames[static_cast<std::uint8_t>(type) % 3].name; }
std::string_view posture_tier_name(PostureTier tier) {
  return kPostureTierNames[static_cast<std::uint8_t>(tier) & 3].name;
}
std::string_view knowledge_lifecycle_name(KnowledgeLifecycle lifecycle) {
  const auto index = static_cast<std::uint8_t>(lifecycle);
  return index < kKnowledgeLifecycleNames.size() ? kKnowledgeLifecycleNames[index].name : std::string_view{};
}

// Lower-casing first lets "Top_Secret" match "top_secret" and "TopSecret" match "topsecret".
// Surrounding spaces are not trimmed, so " secret" is refused.
Result<ClassificationLevel, std::string> parse_classification_level(std::string_view text) {
  const std::string lower = core::case_mapping::lower_case(text);
  static constexpr std::pair<std::string_view, ClassificationLevel> kLevels[] = {
      {"public", ClassificationLevel::Public},       {"restricted", ClassificationLevel::Restricted},
      {"confidential", ClassificationLevel::Confidential}, {"secret", ClassificationLevel::Secret},
      {"top_secret", ClassificationLevel::TopSecret}, {"topsecret", ClassificationLevel::TopSecret}};
  for (const auto& [name, level] : kLevels) {
    if (lower == name) return level;
  }
  return unexpected("invalid classification level: '" + lower +
                    "'. Valid values: public, restricted, confidential, secret, top_secret");
}

std::string BridgeApprovalStatus::text() const {
  switch (kind) {
    case Kind::Pending: return "pending";
    case Kind::Approved: return "approved";
    case Kind::Rejected: return "rejected: " + reason;
  }
  return {};
}

// The reader reports a position among the accepted names, not a value, so it is translated through
// the table: for postures "tool" sits at position 5 and reads as 1. On failure out is left
// unchanged.
bool read_table_enum(core::json::Reader& r, std::span<const EnumName> names, std::uint8_t& out) {
  const std::vector<std::string_view> plain = plain_names(names);
  std::size_t index = 0;
  if (!core::json::detail::read_unit_variant(r, plain, index)) return false;
  out = names[index].value;
  return true;
}

// Reads into a local variant first, so out is assigned only after the whole value has been read.
// The reason is moved out of the variant, which is discarded afterwards.
bool read_approval_status(core::json::Reader& r, BridgeApprovalStatus& out) {
  std::variant<PendingAlt, ApprovedAlt, RejectedAlt> read;
  if (!core::json::read_tagged_enum(r, read)) return false;
  if (std::holds_alternative<PendingAlt>(read)) {
    out = BridgeApprovalStatus::pending();
  } else if (std::holds_alternative<ApprovedAlt>(read)) {
    out = BridgeApprovalStatus::approved();
  } else {
    out = BridgeApprovalStatus::rejected(std::move(std::get<RejectedAlt>(read).reason));
  }
  return true;
}

}  // namespace verided::governance
