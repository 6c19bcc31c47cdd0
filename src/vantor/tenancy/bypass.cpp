/*
 * Turns a requested bypass into a logged denial and hands back a context that keeps tenant scoping
 * on.
 */
#include "vantor/tenancy/bypass.hpp"

#include "observability/diag.hpp"

namespace verided::vantor::tenancy {

bool decide_bypass(const TenantContext& context) {
  observability::emit(observability::Level::Warn, kBypassTarget, kBypassDenied,
                      {{"tenant_id", context.tenant_id},
                       {"decision", "denied"},
                       {"reason", "no_signed_bypass_authority"}});
  return false;
}

TenantContext decided_context(TenantContext context) {
  // The flag is tested first, so a context that asked for no bypass logs nothing.
  if (context.bypass && !decide_bypass(context)) context.bypass = false;
  return context;
}

}  // namespace verided::vantor::tenancy
