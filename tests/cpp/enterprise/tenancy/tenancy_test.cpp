/*
 * Checks tenant records, the per-request contexts built from them and the registry that holds
 * them. Records and contexts are plain values: a "with" step hands back a changed copy, and the
 * tests compare it with what came before. The registry differs, as its copies work on the same
 * tenants. Its operations are asynchronous, so run_task drives each one to its end before the next
 * begins, and later checks in the registry test depend on the earlier calls.
 */
#include "enterprise/tenancy/tenancy.hpp"

#include "enterprise/context/enterprise_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/run_task.hpp"

namespace verided::enterprise::tenancy {
namespace {

using async::testing::run_task;

TEST(TenancyTest, RecordsAndContexts) {
  TenantInfo t = TenantInfo::make("t1", "Tenant one");
  EXPECT_EQ(t.status, TenantStatus::Active);
  EXPECT_FALSE(t.plan);
  EXPECT_TRUE(t.metadata.empty());
  // Setting a key twice replaces the first value, so "k" ends as 2.
  t = std::move(t).with_metadata("k", core::Value(1)).with_metadata("k", core::Value(2));
  EXPECT_EQ(t.metadata.find("k")->as_integer(), 2);
  EXPECT_EQ(tenant_status_text(TenantStatus::PendingDeletion), "pending_deletion");
  EXPECT_EQ(parse_tenant_status("suspended"), TenantStatus::Suspended);

  // The reason follows the bypass flag: a bypass without a reason gets a default text, and a
  // reason given without a bypass is dropped.
  EXPECT_EQ(EnterpriseTenantContext::make("t", std::nullopt, true, std::nullopt).bypass_reason, "bypass enabled");
  EXPECT_FALSE(EnterpriseTenantContext::make("t", "n", false, "why").bypass_reason);
  EXPECT_EQ(EnterpriseTenantContext::make("t", "n", true, "migration").bypass_reason, "migration");
}

// A fresh context has a ready execution part with placeholder ids and no inputs, no user, tenant
// or actor, and the Internal classification.
TEST(TenancyTest, EnterpriseContextCarriesAnExecutionPart) {
  const EnterpriseContext fresh = EnterpriseContext::make();
  EXPECT_EQ(fresh.execution.run_id.view(), "ctx");
  EXPECT_EQ(fresh.execution.node_id.view(), "ctx");
  EXPECT_TRUE(fresh.execution.inputs().empty());
  EXPECT_FALSE(fresh.user || fresh.tenant || fresh.actor);
  EXPECT_EQ(fresh.classification, SecurityClassification::Internal);

  // Each step returns a copy with one part replaced; the execution part travels along.
  const EnterpriseContext changed = fresh.with_tenant(EnterpriseTenantContext::make("t1", std::nullopt, false, {}))
                                        .with_classification(SecurityClassification::Restricted)
                                        .with_user(rbac::User::make("u1"));
  EXPECT_EQ(changed.tenant->tenant_id, "t1");
  EXPECT_EQ(changed.user->user_id, "u1");
  EXPECT_EQ(changed.classification, SecurityClassification::Restricted);
  EXPECT_EQ(changed.execution.run_id.view(), "ctx");
  EXPECT_FALSE(fresh.tenant || fresh.user);
  EXPECT_EQ(fresh.classification, SecurityClassification::Internal);
}

TEST(TenancyTest, Registry) {
  TenantRegistry registry;
  // A copy shares the registry's tenants: registering "t1" through the copy collides with the one
  // registered through the original, and the first record stays in place.
  TenantRegistry same = registry;
  ASSERT_TRUE(run_task(registry.register_tenant(TenantInfo::make("t1", "first"))));
  auto dup = run_task(same.register_tenant(TenantInfo::make("t1", "second")));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "RBAC policy error: tenant 't1' already exists");
  EXPECT_EQ(run_task(registry.get("t1"))->name, "first");
  ASSERT_TRUE(run_task(registry.register_tenant(TenantInfo::make("t2", "x").with_status(TenantStatus::Suspended))));
  EXPECT_TRUE(run_task(registry.is_active("t1")));
  EXPECT_FALSE(run_task(registry.is_active("t2")));
  // An unknown tenant is reported as not active, the same answer a suspended one gets, and not as
  // an error.
  EXPECT_FALSE(run_task(registry.is_active("nobody")));
  auto ids = run_task(registry.list_ids());
  // Sorted first because the test does not rely on the order in which the registry lists its ids.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"t1", "t2"}));

  // Deactivating removes the record and hands it back. A second attempt therefore finds nothing,
  // and the id is free to be registered again.
  auto gone = run_task(registry.deactivate("t1"));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->name, "first");
  EXPECT_EQ(run_task(registry.deactivate("t1")).error().message(), "Tenant not found: t1");
  EXPECT_FALSE(run_task(registry.get("t1")));
  EXPECT_TRUE(run_task(registry.register_tenant(TenantInfo::make("t1", "again"))));
}

}  // namespace
}  // namespace verided::enterprise::tenancy
