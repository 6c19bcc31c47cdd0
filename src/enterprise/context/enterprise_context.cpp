/*
 * Builds a starting context and derives variants from it. Each step copies the whole context
 * before changing one field, so steps chain, the source stays usable, and a chain pays for one
 * full copy per step.
 */
#include "enterprise/context/enterprise_context.hpp"

#include <utility>

namespace verided::enterprise {

EnterpriseContext EnterpriseContext::make() {
  EnterpriseContext context;
  context.execution.run_id = core::SharedText("ctx");
  context.execution.node_id = core::SharedText("ctx");
  return context;
}

EnterpriseContext EnterpriseContext::with_user(rbac::User u) const {
  EnterpriseContext copy = *this;
  copy.user = std::move(u);
  return copy;
}

EnterpriseContext EnterpriseContext::with_tenant(tenancy::EnterpriseTenantContext t) const {
  EnterpriseContext copy = *this;
  copy.tenant = std::move(t);
  return copy;
}

EnterpriseContext EnterpriseContext::with_classification(SecurityClassification c) const {
  EnterpriseContext copy = *this;
  copy.classification = c;
  return copy;
}

}  // namespace verided::enterprise
