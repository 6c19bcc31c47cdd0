// The tenant of a generated CRUD node, read from the reserved keys of the workflow's inputs
// ("__tenant_id__", "__tenant_column__", "__tenant_bypass__") rather than from the node's
// own configuration, and the refusal of a node of a multi-tenant model that was given none.
// Pure apart from one WARN event on a refused column name; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::vantor::tenancy {

inline constexpr std::string_view kTenantIdInput = "__tenant_id__";
inline constexpr std::string_view kTenantColumnInput = "__tenant_column__";
inline constexpr std::string_view kTenantBypassInput = "__tenant_bypass__";

struct TenantBinding {
  std::string tenant_id;
  std::string column;
  bool bypass = false;
  friend bool operator==(const TenantBinding&, const TenantBinding&) = default;
};

// None unless "__tenant_id__" holds a string. A "__tenant_column__" string that is no valid
// identifier of at most 63 bytes is refused for "tenant_id" with a WARN event (target
// "verided_vantor::tenancy") that shows it only as a fingerprint.
std::optional<TenantBinding> tenant_binding_from_inputs(const core::ValueMap& inputs);

// A node of a multi-tenant model that does not allow unscoped nodes needs a binding;
// otherwise UnscopedNodeRefused naming the node kind ("Create", "Read", ...).
Result<void, VantorError> node_tenant_scope(const model::ModelDefinition& model, std::string_view node_kind,
                                            const core::ValueMap& inputs);

}  // namespace verided::vantor::tenancy
