// The process-wide registries of the tenant and data-protection nodes, their records, and
// the views those nodes read them through; the per-category counts of the retention node.
// Each registry is made empty on first use, shared by every node of its type in the
// process, never bounded or evicted, and lost when the process ends.
//
// Thread-safe: the registries are sharded maps; a view holds the read lock of one shard at a
// time and yields copies, so nothing a caller keeps refers into a registry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/sharded_map.hpp"
#include "core/value.hpp"

namespace verided::nodes::enterprise {

// The key of a (first, second) pair: the two texts as netstrings, so that ("a:b", "c") and
// ("a", "b:c") never share a key.
std::string pair_key(std::string_view first, std::string_view second);

// ---- Tenants.

struct TenantAssignment {
  std::string user_id;
  std::string tenant_id;
  std::string role;
  std::int64_t assigned_at = 0;
};

// (user id, tenant id) -> assignment.
core::ShardedMap<TenantAssignment>& tenant_assignment_registry();
// Resource id -> the id of the tenant that owns it.
core::ShardedMap<std::string>& tenant_resource_registry();

// Records which tenant owns a resource, for the isolation check; a later call for the same
// resource replaces the owner. No node operation writes resources: the host that owns them
// does, through this.
void record_tenant_resource(std::string resource_id, std::string tenant_id);

// Every assignment of the user as {tenant_id, role, assigned_at}, in registry order.
std::vector<core::Value> tenant_assignments_of_user(std::string_view user_id);

// ---- Data protection.

struct ConsentRecord {
  std::string user_id;
  std::string consent_type;
  std::int64_t timestamp = 0;
  bool granted = true;
};

struct DataSubjectRequest {
  std::string request_id;
  std::string user_id;
  std::string request_type;
  std::string status;
  std::int64_t created_at = 0;
};

struct GdprAuditEntry {
  std::string entry_id;
  std::string user_id;
  std::string operation;
  std::string details;
  std::int64_t timestamp = 0;
};

// (user id, consent type) -> consent.
core::ShardedMap<ConsentRecord>& gdpr_consent_registry();
// Request id -> request.
core::ShardedMap<DataSubjectRequest>& gdpr_request_registry();
// Entry id -> audit entry.
core::ShardedMap<GdprAuditEntry>& gdpr_audit_registry();

// The registry keys of the user's consents.
std::vector<std::string> gdpr_consent_keys_of_user(std::string_view user_id);
// The user's consents as {consent_type, granted, timestamp}.
std::vector<core::json::Json> gdpr_consents_of_user(std::string_view user_id);
// The user's audit entries as {entry_id, operation, details, timestamp}.
std::vector<core::json::Json> gdpr_audit_entries_of_user(std::string_view user_id);
// The user's requests as {request_id, request_type, status, created_at}.
std::vector<core::json::Json> gdpr_requests_of_user(std::string_view user_id);

// ---- Retention.

struct RetentionCounts {
  std::int64_t expired = 0;
  std::int64_t retained = 0;
};

// Category name -> counts, in name order.
using RetentionCategories = std::map<std::string, RetentionCounts, std::less<>>;

// One {expired, retained} object per category, keyed by the category's name.
core::json::Json retention_category_summary(const RetentionCategories& categories);

}  // namespace verided::nodes::enterprise
