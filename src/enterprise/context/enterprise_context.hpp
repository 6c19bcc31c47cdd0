// EnterpriseContext: who is acting, for which tenant and at which sensitivity, on top of a
// workflow execution context. A new one stands for no run in particular (its execution part
// names the run and the node "ctx") and has no user, tenant or actor and the classification
// Internal. A value: the `with_` steps return a changed copy.
#pragma once

#include <optional>

#include "enterprise/audit/audit_event.hpp"
#include "enterprise/enterprise_error.hpp"
#include "enterprise/rbac/rbac.hpp"
#include "enterprise/tenancy/tenancy.hpp"
#include "workflow/node.hpp"

namespace verided::enterprise {

struct EnterpriseContext {
  workflow::ExecutionContext execution;
  std::optional<rbac::User> user;
  std::optional<tenancy::EnterpriseTenantContext> tenant;
  std::optional<audit::AuditActor> actor;
  SecurityClassification classification = SecurityClassification::Internal;

  static EnterpriseContext make();
  EnterpriseContext with_user(rbac::User u) const;
  EnterpriseContext with_tenant(tenancy::EnterpriseTenantContext t) const;
  EnterpriseContext with_classification(SecurityClassification c) const;
};

}  // namespace verided::enterprise
