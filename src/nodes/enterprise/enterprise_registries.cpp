/*
 * Holds process-wide maps for tenant assignments, tenant resources, consents, data subject
 * requests and audit entries, and answers per-user questions about them. Each map is a static
 * inside its accessor, built on the first call and shared by all callers. The per-user lookups go
 * through one template that scans a whole map, keeps the records whose user_id matches and turns
 * each into the form its caller asks for. Two helpers stand apart from the maps: one joins two
 * texts into a single key, the other turns retention counts into JSON.
 */
#include "nodes/enterprise/enterprise_registries.hpp"

#include "nodes/node_util.hpp"

namespace verided::nodes::enterprise {

using core::json::Json;
using core::json::JsonObject;

// Each part is written with its length in front, so different pairs cannot give the same key.
// Plain joining would turn ("ab", "c") and ("a", "bc") both into "abc"; as netstrings they are
// "2:ab,1:c," and "1:a,2:bc,". The order of the two parts matters.
std::string pair_key(std::string_view first, std::string_view second) {
  std::string key;
  node_util::append_netstring_field(key, first);
  node_util::append_netstring_field(key, second);
  return key;
}

core::ShardedMap<TenantAssignment>& tenant_assignment_registry() {
  static core::ShardedMap<TenantAssignment> registry;
  return registry;
}

// Maps a resource id to the id of its tenant, as record_tenant_resource files them.
core::ShardedMap<std::string>& tenant_resource_registry() {
  static core::ShardedMap<std::string> registry;
  return registry;
}

void record_tenant_resource(std::string resource_id, std::string tenant_id) {
  tenant_resource_registry().insert(std::move(resource_id), std::move(tenant_id));
}

namespace {

// Every item `project` makes of a record of the user, in registry order.
template <class V, class Project>
auto items_of_user(const core::ShardedMap<V>& registry, std::string_view user_id, Project project) {
  using Item = decltype(project(std::declval<const std::string&>(), std::declval<const V&>()));
  // Stays empty when no record belongs to the user; that is not an error.
  std::vector<Item> out;
  // The filter runs inside the scan, so only matching records are projected. The cost still grows
  // with the whole registry, not with the user's share of it. The lambda refers to this function's
  // arguments, so the scan must be used up before returning, as the loop below does.
  auto scan = registry.scan([&](const std::string& key, const V& record) -> std::optional<Item> {
    if (record.user_id != user_id) return std::nullopt;
    return project(key, record);
  });
  while (auto item = scan.next()) out.push_back(std::move(*item));
  return out;
}

}  // namespace

std::vector<core::Value> tenant_assignments_of_user(std::string_view user_id) {
  return items_of_user(tenant_assignment_registry(), user_id, [](const std::string&, const TenantAssignment& a) {
    return core::Value(core::ValueMap{{"tenant_id", core::Value::from_str(a.tenant_id)},
                                      {"role", core::Value::from_str(a.role)},
                                      {"assigned_at", core::Value(a.assigned_at)}});
  });
}

core::ShardedMap<ConsentRecord>& gdpr_consent_registry() {
  static core::ShardedMap<ConsentRecord> registry;
  return registry;
}

core::ShardedMap<DataSubjectRequest>& gdpr_request_registry() {
  static core::ShardedMap<DataSubjectRequest> registry;
  return registry;
}

core::ShardedMap<GdprAuditEntry>& gdpr_audit_registry() {
  static core::ShardedMap<GdprAuditEntry> registry;
  return registry;
}

// Returns registry keys, not contents, so a caller can go back to the entries themselves. The keys
// are copies and do not depend on the records staying in place.
std::vector<std::string> gdpr_consent_keys_of_user(std::string_view user_id) {
  return items_of_user(gdpr_consent_registry(), user_id,
                       [](const std::string& key, const ConsentRecord&) { return key; });
}

std::vector<Json> gdpr_consents_of_user(std::string_view user_id) {
  return items_of_user(gdpr_consent_registry(), user_id, [](const std::string&, const ConsentRecord& c) {
    return Json(JsonObject{{"consent_type", c.consent_type}, {"granted", c.granted}, {"timestamp", c.timestamp}});
  });
}

std::vector<Json> gdpr_audit_entries_of_user(std::string_view user_id) {
  return items_of_user(gdpr_audit_registry(), user_id, [](const std::string&, const GdprAuditEntry& e) {
    return Json(JsonObject{{"entry_id", e.entry_id},
                           {"operation", e.operation},
                           {"details", e.details},
                           {"timestamp", e.timestamp}});
  });
}

std::vector<Json> gdpr_requests_of_user(std::string_view user_id) {
  return items_of_user(gdpr_request_registry(), user_id, [](const std::string&, const DataSubjectRequest& r) {
    return Json(JsonObject{{"request_id", r.request_id},
                           {"request_type", r.request_type},
                           {"status", r.status},
                           {"created_at", r.created_at}});
  });
}

// Gives one member per category, for example "logs" with expired 1 and retained 3. No categories
// give an empty object; totals are left to the caller.
Json retention_category_summary(const RetentionCategories& categories) {
  JsonObject summary;
  for (const auto& [name, counts] : categories)
    summary.insert(name, Json(JsonObject{{"expired", counts.expired}, {"retained", counts.retained}}));
  return Json(std::move(summary));
}

}  // namespace verided::nodes::enterprise
