#include "enterprise/tenancy/tenancy.hpp"

#include <array>
#include <mutex>

namespace verided::enterprise::tenancy {

namespace {

constexpr std::array<std::string_view, 3> kTenantStatusTexts = {"active", "suspended", "pending_deletion"};

}  // namespace

std::string_view tenant_status_text(TenantStatus status) {
  return kTenantStatusTexts[static_cast<std::size_t>(status)];
}

std::optional<TenantStatus> parse_tenant_status(std::string_view text) {
  for (std::size_t i = 0; i < kTenantStatusTexts.size(); ++i)
    if (kTenantStatusTexts[i] == text) return static_cast<TenantStatus>(i);
  return std::nullopt;
}

TenantInfo TenantInfo::make(std::string tenant_id, std::string name) {
  TenantInfo t;
  t.tenant_id = std::move(tenant_id);
  t.name = std::move(name);
  return t;
}
TenantInfo TenantInfo::with_status(TenantStatus s) && {
  status = s;
  return std::move(*this);
}
TenantInfo TenantInfo::with_plan(std::string p) && {
  plan = std::move(p);
  return std::move(*this);
}
TenantInfo TenantInfo::with_metadata(std::string_view key, core::Value value) && {
  metadata.insert(core::SharedText(key), std::move(value));
  return std::move(*this);
}

async::Task<Result<void, EnterpriseError>> TenantRegistry::register_tenant(TenantInfo info) const {
  std::unique_lock lock(state_->mu);
  if (state_->tenants.contains(info.tenant_id))
    co_return std::unexpected(
        EnterpriseError(EnterpriseError::Kind::RbacPolicy, "tenant '" + info.tenant_id + "' already exists"));
  std::string id = info.tenant_id;
  state_->tenants.emplace(std::move(id), std::move(info));
  co_return Result<void, EnterpriseError>();
}

async::Task<std::optional<TenantInfo>> TenantRegistry::get(std::string tenant_id) const {
  std::shared_lock lock(state_->mu);
  auto it = state_->tenants.find(tenant_id);
  if (it == state_->tenants.end()) co_return std::nullopt;
  co_return it->second;
}

async::Task<std::vector<std::string>> TenantRegistry::list_ids() const {
  std::vector<std::string> ids;
  {
    std::shared_lock lock(state_->mu);
    for (const auto& [id, info] : state_->tenants) ids.push_back(id);
  }
  co_return ids;
}

async::Task<std::size_t> TenantRegistry::count() const {
  std::size_t n = 0;
  {
    std::shared_lock lock(state_->mu);
    n = state_->tenants.size();
  }
  co_return n;
}

async::Task<bool> TenantRegistry::is_active(std::string tenant_id) const {
  std::shared_lock lock(state_->mu);
  auto it = state_->tenants.find(tenant_id);
  co_return it != state_->tenants.end() && it->second.status == TenantStatus::Active;
}

async::Task<Result<TenantInfo, EnterpriseError>> TenantRegistry::deactivate(std::string tenant_id) const {
  std::unique_lock lock(state_->mu);
  auto node = state_->tenants.extract(tenant_id);
  if (node.empty()) co_return std::unexpected(EnterpriseError(EnterpriseError::Kind::TenantNotFound, tenant_id));
  co_return std::move(node.mapped());
}

EnterpriseTenantContext EnterpriseTenantContext::make(std::string tenant_id, std::optional<std::string> name,
                                                      bool bypass, std::optional<std::string> bypass_reason) {
  EnterpriseTenantContext c;
  c.tenant_id = std::move(tenant_id);
  c.name = std::move(name);
  c.bypass = bypass;
  if (bypass) c.bypass_reason = bypass_reason ? std::move(bypass_reason) : std::optional<std::string>("bypass enabled");
  return c;
}

EnterpriseTenantContext EnterpriseTenantContext::with_metadata(std::string_view key, core::Value value) && {
  metadata.insert(core::SharedText(key), std::move(value));
  return std::move(*this);
}

}  // namespace verided::enterprise::tenancy
