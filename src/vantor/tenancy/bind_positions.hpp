// Merging the tenant values of a rewritten statement into its own parameters: each tenant
// value goes to the slot the rewrite recorded for it, the statement's own values fill the
// other slots in order. Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/tenancy/interceptor.hpp"

namespace verided::vantor::tenancy {

struct MergedBinds {
  std::vector<core::Value> values;
  std::vector<std::uint8_t> hints;  // empty when no hints were given
};

// `positions` are the final slots of the tenant values, ascending. Hints, when given, are
// one per own value; every tenant value gets `tenant_hint`. Failures are ParseFailed.
Result<MergedBinds, InterceptError> bind_tenant_positions(const std::vector<std::size_t>& positions,
                                                          const std::vector<core::Value>& tenant_values,
                                                          const std::vector<core::Value>& values,
                                                          const std::vector<std::uint8_t>& hints,
                                                          std::uint8_t tenant_hint);

}  // namespace verided::vantor::tenancy
