// Tenants of the enterprise library: the tenant record with its status, a registry of
// tenants shared by every copy of it, and the tenant context an operation carries (with a
// bypass of isolation for administrative work, its reason kept for the audit trail). The
// registry is safe from any thread: one reader-writer lock, held only for one operation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "enterprise/enterprise_error.hpp"

namespace verided::enterprise::tenancy {

enum class TenantStatus : std::uint8_t { Active, Suspended, PendingDeletion };
std::string_view tenant_status_text(TenantStatus status);  // "active", "suspended", "pending_deletion"
std::optional<TenantStatus> parse_tenant_status(std::string_view text);

struct TenantInfo {
  std::string tenant_id;
  std::string name;
  TenantStatus status = TenantStatus::Active;
  std::optional<std::string> plan;
  core::ValueMap metadata;

  static TenantInfo make(std::string tenant_id, std::string name);
  TenantInfo with_status(TenantStatus s) &&;
  TenantInfo with_plan(std::string p) &&;
  TenantInfo with_metadata(std::string_view key, core::Value value) &&;
};

// Copies share one set of tenants.
class TenantRegistry {
 public:
  TenantRegistry() : state_(std::make_shared<State>()) {}

  // RbacPolicy "tenant '{}' already exists" when the id is taken; the first stays.
  async::Task<Result<void, EnterpriseError>> register_tenant(TenantInfo info) const;
  async::Task<std::optional<TenantInfo>> get(std::string tenant_id) const;
  async::Task<std::vector<std::string>> list_ids() const;
  async::Task<std::size_t> count() const;
  // Registered and Active.
  async::Task<bool> is_active(std::string tenant_id) const;
  // Removes the tenant altogether; TenantNotFound when there is none.
  async::Task<Result<TenantInfo, EnterpriseError>> deactivate(std::string tenant_id) const;

 private:
  struct State {
    std::shared_mutex mu;
    std::unordered_map<std::string, TenantInfo> tenants;
  };
  std::shared_ptr<State> state_;
};

struct EnterpriseTenantContext {
  std::string tenant_id;
  std::optional<std::string> name;
  bool bypass = false;
  std::optional<std::string> bypass_reason;
  core::ValueMap metadata;

  // Without bypass the reason is dropped; with it, a missing reason reads "bypass enabled".
  static EnterpriseTenantContext make(std::string tenant_id, std::optional<std::string> name, bool bypass,
                                      std::optional<std::string> bypass_reason);
  EnterpriseTenantContext with_metadata(std::string_view key, core::Value value) &&;
};

}  // namespace verided::enterprise::tenancy
