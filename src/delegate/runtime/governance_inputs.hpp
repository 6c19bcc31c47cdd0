// The governance records a delegate hands to its trust checks, in their JSON and record
// text forms: the organisation definition an access check compiles, the clearance a role
// holds and the knowledge item it asks to read. Readers go through the governance field lists; writers emit the keys in the same
// order, densely, absent texts as null; compartment sets in ascending byte order. Pure
// functions; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "core/json/record.hpp"
#include "core/time.hpp"
#include "governance/addressing.hpp"
#include "governance/enums.hpp"
#include "governance/org_definition.hpp"
#include "governance/records.hpp"
#include "vrix/delegation.hpp"

namespace verided::delegate::runtime {

// A knowledge item as a delegate describes it: the access check's item plus its name, its
// creation time and where it stands in its lifecycle.
struct KnowledgeItemInput {
  std::string id;
  governance::Address owner_address;
  governance::ClassificationLevel classification = governance::ClassificationLevel::Public;
  std::set<std::string> compartments;
  std::string org_id;
  std::optional<std::string> name;
  core::UtcNanos created_at{};
  governance::KnowledgeLifecycle lifecycle = governance::KnowledgeLifecycle::Unspecified;
  std::optional<std::string> path;
  std::optional<std::string> knowledge_type;

  // What the access decision reads of it.
  governance::KnowledgeItem item() const;

  static constexpr auto json_record() {
    using T = KnowledgeItemInput;
    namespace j = core::json;
    return j::record<T>("KnowledgeItem", j::required("id", &T::id), j::required("owner_address", &T::owner_address),
                        j::required("classification", &T::classification),
                        j::required("compartments", &T::compartments), j::required("org_id", &T::org_id),
                        j::optional("name", &T::name),
                        j::with_reader(j::required("created_at", &T::created_at), &j::read_relaxed_time),
                        j::optional("lifecycle", &T::lifecycle), j::optional("path", &T::path),
                        j::optional("knowledge_type", &T::knowledge_type));
  }
};

void write_json(std::string& out, const governance::OrgDefinition& definition);
void write_json(std::string& out, const KnowledgeItemInput& item);
// Unlike the governance store's form, a window or bound that is absent is left out, and the
// lists are written only when they hold something.
void write_json(std::string& out, const governance::KnowledgeSharePolicy& policy);
void write_json(std::string& out, const governance::RoleClearance& clearance);
// The eleven members up to "approval_status" and the two flags always (unset values as
// null); the others only when set, an empty path list included.
void write_json(std::string& out, const governance::ZarnBridge& bridge);

std::string debug_text(const governance::OrgDefinition& definition);
std::string debug_text(const governance::RoleClearance& clearance);
std::string debug_text(const KnowledgeItemInput& item);
std::string debug_text(const governance::KnowledgeSharePolicy& policy);
std::string debug_text(const vrix::DelegationScope& scope);
// The approval status prints Pending, Approved or Rejected { reason: "..." }.
std::string debug_text(const governance::ZarnBridge& bridge);

}  // namespace verided::delegate::runtime

namespace verided::core::json {

// The clearance's wire order differs from its member order: the vetting status stands
// before the granter.
template <>
struct RecordTraits<::verided::governance::RoleClearance> {
  static constexpr auto spec() {
    using T = ::verided::governance::RoleClearance;
    return record<T>("RoleClearance", required("role_id", &T::role_id), required("max_clearance", &T::max_clearance),
                     required("compartments", &T::compartments), required("vetting_status", &T::vetting_status),
                     optional("granted_by", &T::granted_by), required("nda_signed", &T::nda_signed));
  }
};

}  // namespace verided::core::json
