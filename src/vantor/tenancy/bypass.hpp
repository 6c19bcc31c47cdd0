// The decision on a request to bypass tenant isolation. A bypass would need a signed
// authority for the context's tenant, and no source of such authorities exists, so every
// request is denied: the operation stays scoped as if no bypass had been asked for, and
// the denial is logged. Pure apart from that one WARN event; any thread.
#pragma once

#include <string_view>

#include "vantor/tenancy/tenant_context.hpp"

namespace verided::vantor::tenancy {

inline constexpr std::string_view kBypassTarget = "vantor.tenancy.bypass";
inline constexpr std::string_view kBypassDenied =
    "tenant-isolation bypass DENIED (fail-closed); isolation stays enforced";

// Whether the bypass requested by `context` is granted: always false. Emits a WARN event
// on target "vantor.tenancy.bypass" with the denial text as its message and the fields
// `tenant_id`, `decision` ("denied") and `reason` ("no_signed_bypass_authority").
bool decide_bypass(const TenantContext& context);

// The context an operation runs under after the decision: `context` with its bypass flag
// cleared unless the bypass was granted.
TenantContext decided_context(TenantContext context);

}  // namespace verided::vantor::tenancy
