// The governance records the access decision reads: bridges between two roles, knowledge-
// sharing policies between units, role clearances and knowledge items. Each lists its wire
// fields once (`json_record`), which both the JSON and the YAML readers go through.
// Addresses travel in their segment-list wire form and are re-checked by the address
// grammar when read; timestamps are read in the relaxed RFC 3339 form (core/json/record.hpp,
// read_relaxed_time). Plain values.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/time.hpp"
#include "governance/addressing.hpp"
#include "governance/enums.hpp"

namespace verided::governance {

// A bridge: a cross-boundary access grant between two roles.
struct ZarnBridge {
  std::string id;
  Address role_a_address;
  Address role_b_address;
  BridgeType bridge_type = BridgeType::Standing;
  bool bilateral = false;
  std::optional<std::string> scope;
  std::optional<core::UtcNanos> expires_at;
  ClassificationLevel max_classification = ClassificationLevel::Public;
  bool active = false;
  std::optional<std::string> created_by;
  BridgeApprovalStatus approval_status = BridgeApprovalStatus::approved();
  std::optional<std::string> approved_by;
  std::optional<core::UtcNanos> approved_at;
  std::optional<Address> lca_address;
  std::optional<std::vector<std::string>> read_paths;
  std::optional<std::vector<std::string>> write_paths;
  std::optional<std::uint32_t> review_interval_days;
  std::optional<core::UtcNanos> next_review_at;
  std::optional<core::UtcNanos> last_reviewed_at;
  bool suspend_on_overdue = false;
  bool one_time_use = false;
  std::optional<core::UtcNanos> used_at;

  // Active, approved, not expired, not a spent one-time bridge, and not overdue for review
  // when overdue reviews suspend it; judged against the wall clock.
  bool is_usable() const;
  bool is_usable_at(core::UtcNanos now) const;
  // The next review is set and already past (wall clock); nothing else is consulted.
  bool is_review_overdue() const;
  bool is_review_overdue_at(core::UtcNanos now) const { return next_review_at && *next_review_at < now; }
  // A one-time bridge that has been used.
  bool is_one_time_expired() const { return one_time_use && used_at.has_value(); }
  // No ".." segment, and inside the read (write) scope when one is set.
  bool path_allowed_for_read(std::string_view path) const;
  bool path_allowed_for_write(std::string_view path) const;

  friend bool operator==(const ZarnBridge&, const ZarnBridge&) = default;

  static constexpr auto json_record() {
    using T = ZarnBridge;
    namespace j = core::json;
    constexpr auto kTime = &j::read_optional_relaxed_time;
    return j::record<T>(
        "ZarnBridge", j::required("id", &T::id), j::required("role_a_address", &T::role_a_address),
        j::required("role_b_address", &T::role_b_address), j::required("bridge_type", &T::bridge_type),
        j::required("bilateral", &T::bilateral), j::optional("scope", &T::scope),
        j::with_reader(j::optional("expires_at", &T::expires_at), kTime),
        j::required("max_classification", &T::max_classification), j::required("active", &T::active),
        j::optional("created_by", &T::created_by), j::optional("approval_status", &T::approval_status),
        j::optional("approved_by", &T::approved_by), j::with_reader(j::optional("approved_at", &T::approved_at), kTime),
        j::optional("lca_address", &T::lca_address), j::optional("read_paths", &T::read_paths),
        j::optional("write_paths", &T::write_paths), j::optional("review_interval_days", &T::review_interval_days),
        j::with_reader(j::optional("next_review_at", &T::next_review_at), kTime),
        j::with_reader(j::optional("last_reviewed_at", &T::last_reviewed_at), kTime),
        j::optional("suspend_on_overdue", &T::suspend_on_overdue), j::optional("one_time_use", &T::one_time_use),
        j::with_reader(j::optional("used_at", &T::used_at), kTime));
  }
};

// The glob language of bridge path scopes: "**" spans "/" (and a "/" right after it), "*"
// does not; everything else is literal.
bool path_pattern_matches(std::string_view pattern, std::string_view path);
// Whether the path, split at "/", has a segment that is exactly "..".
bool has_parent_segment(std::string_view path);
// Whether no path scope may admit the path: it leads up a directory ("..") or holds a control
// character (a NUL, an escape, a line break), which no file name holds.
bool unscoped_path(std::string_view path);

// The validity window of a knowledge-sharing policy; both bounds inclusive, absent is open.
struct KspTimeWindow {
  std::optional<core::UtcNanos> not_before;
  std::optional<core::UtcNanos> not_after;
  friend bool operator==(const KspTimeWindow&, const KspTimeWindow&) = default;
  static constexpr auto json_record() {
    using T = KspTimeWindow;
    namespace j = core::json;
    constexpr auto kTime = &j::read_optional_relaxed_time;
    return j::record<T>("TimeWindow", j::with_reader(j::optional("not_before", &T::not_before), kTime),
                        j::with_reader(j::optional("not_after", &T::not_after), kTime));
  }
};

struct KspConditions {
  std::optional<KspTimeWindow> time_window;
  friend bool operator==(const KspConditions&, const KspConditions&) = default;
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<KspConditions>("KspConditions", j::optional("time_window", &KspConditions::time_window));
  }
};

// Opens the knowledge owned inside a source unit to the roles of a target unit.
struct KnowledgeSharePolicy {
  std::string id;
  Address source_unit_address;
  Address target_unit_address;
  ClassificationLevel max_classification = ClassificationLevel::Public;
  bool is_active = false;
  std::optional<core::UtcNanos> expires_at;
  std::optional<std::string> created_by;
  std::vector<std::string> shared_paths;
  std::set<std::string> shared_types;
  std::set<ClassificationLevel> shared_classifications;
  std::optional<ClassificationLevel> min_clearance;
  std::optional<TrustPostureLevel> min_authority_level;
  std::optional<KspConditions> conditions;

  friend bool operator==(const KnowledgeSharePolicy&, const KnowledgeSharePolicy&) = default;
  static constexpr auto json_record() {
    using T = KnowledgeSharePolicy;
    namespace j = core::json;
    constexpr auto kTime = &j::read_optional_relaxed_time;
    return j::record<T>(
        "KnowledgeSharePolicy", j::required("id", &T::id), j::required("source_unit_address", &T::source_unit_address),
        j::required("target_unit_address", &T::target_unit_address),
        j::required("max_classification", &T::max_classification), j::required("is_active", &T::is_active),
        j::with_reader(j::optional("expires_at", &T::expires_at), kTime), j::optional("created_by", &T::created_by),
        j::optional("shared_paths", &T::shared_paths), j::optional("shared_types", &T::shared_types),
        j::optional("shared_classifications", &T::shared_classifications),
        j::optional("min_clearance", &T::min_clearance), j::optional("min_authority_level", &T::min_authority_level),
        j::optional("conditions", &T::conditions));
  }
};

// The clearance a role holds.
struct RoleClearance {
  std::string role_id;
  ClassificationLevel max_clearance = ClassificationLevel::Public;
  std::set<std::string> compartments;
  std::optional<std::string> granted_by;
  VettingStatus vetting_status = VettingStatus::Pending;
  bool nda_signed = false;
  friend bool operator==(const RoleClearance&, const RoleClearance&) = default;
};

// A knowledge item as the access decision sees it.
struct KnowledgeItem {
  std::string id;
  Address owner_address;
  ClassificationLevel classification = ClassificationLevel::Public;
  std::set<std::string> compartments;
  std::string org_id;
  std::optional<std::string> path;
  std::optional<std::string> knowledge_type;
};

// The segment-list wire form {"segments":[{"node_type":"Department","sequence":1},...]}
// (or its array forms), validated by Address::from_segments. A sequence number 0 is refused
// as the text form refuses it, so every address read here can be written as text and read
// back; the governance and the delegate records share this one reader.
bool read_address_wire(core::json::Reader& r, Address& out);
void write_address_wire(std::string& out, const Address& address);

}  // namespace verided::governance

namespace verided::core::json {

// The segment-list wire form, re-checked by the address grammar.
template <>
struct FieldReader<::verided::governance::Address> {
  static bool read(Reader& r, ::verided::governance::Address& out);
};

template <>
struct FieldReader<std::set<std::string>> {
  static bool read(Reader& r, std::set<std::string>& out);
};

template <>
struct FieldReader<std::set<::verided::governance::ClassificationLevel>> {
  static bool read(Reader& r, std::set<::verided::governance::ClassificationLevel>& out);
};

}  // namespace verided::core::json
