// The engine object's bridges: listing and removing stored bridges, storing approved ones
// from JSON, requesting pending ones, deciding requests, the lowest common ancestor, overdue
// reviews and the cross-department check. The engine makes every decision.
#include <utility>

#include "bindings/python/zarn/zarn_args.hpp"
#include "bindings/python/zarn/zarn_engine_methods.hpp"
#include "core/json/record.hpp"
#include "core/rfc3339_failure.hpp"

namespace verided::py::zarn {

namespace zarn_engine_bridges_ops {

// Forwards each call to the engine held by the Python object and turns the `Result` it gives back
// into Python values: a failure goes through `engine_error`, a success is moved into a Py wrapper.
// Two helpers carry the shared shapes, one for lists of bridges and one for calls that yield
// nothing. Of the calls here, only `create_bridge` reads JSON and only `verify_bridge_access`
// checks address text first; the others hand their arguments over as they came.
// `export_rbac_matrix` has no failure path.
Result<std::vector<PyBridge>, ErrorValue> wrap_bridges(
    Result<std::vector<governance::ZarnBridge>, governance::ZarnError> bridges) {
  if (!bridges) return unexpected(engine_error(bridges.error()));
  std::vector<PyBridge> out;
  out.reserve(bridges->size());
  // The loop variable must stay a non-const reference: it lets each bridge be moved out of the
  // result, which this function owns by value.
  for (auto& bridge : *bridges) out.push_back(PyBridge{std::move(bridge)});
  return out;
}

// Changes only the error type, from `ZarnError` to `ErrorValue`, so that create, remove, approve
// and reject report failures alike.
Result<void, ErrorValue> done(Result<void, governance::ZarnError> result) {
  if (!result) return unexpected(engine_error(result.error()));
  return {};
}

}  // namespace zarn_engine_bridges_ops

Result<std::vector<PyBridge>, ErrorValue> list_bridges(const PyGovernanceEngine& self) {
  return zarn_engine_bridges_ops::wrap_bridges(self.engine->list_bridges());
}

Result<void, ErrorValue> remove_bridge(const PyGovernanceEngine& self, std::string_view bridge_id) {
  return zarn_engine_bridges_ops::done(self.engine->remove_bridge(bridge_id));
}

// Text that cannot be read is a `value_error` and never reaches the engine; a bridge that was read
// but refused is an `engine_error`.
Result<void, ErrorValue> create_bridge(const PyGovernanceEngine& self, std::string_view bridge_json) {
  auto bridge = core::json::read<governance::ZarnBridge>(bridge_json);
  if (!bridge) return unexpected(value_error("invalid bridge JSON: " + bridge.error().to_string()));
  return zarn_engine_bridges_ops::done(self.engine->create_bridge(std::move(*bridge)));
}

// The Python object is taken as const and keeps its bridge; the text returned is the engine's id.
Result<std::string, ErrorValue> request_bridge(const PyGovernanceEngine& self, const PyBridge& bridge) {
  auto id = self.engine->request_bridge(bridge.bridge);
  if (!id) return unexpected(engine_error(id.error()));
  // The move is needed because `*id` is a named string inside another `Result` type and would
  // otherwise be copied.
  return std::move(*id);
}

Result<void, ErrorValue> approve_bridge(const PyGovernanceEngine& self, std::string_view bridge_id,
                                        std::string_view approver_address) {
  return zarn_engine_bridges_ops::done(self.engine->approve_bridge(bridge_id, approver_address));
}

Result<void, ErrorValue> reject_bridge(const PyGovernanceEngine& self, std::string_view bridge_id,
                                       std::string_view rejector_address, std::string_view reason) {
  return zarn_engine_bridges_ops::done(self.engine->reject_bridge(bridge_id, rejector_address, reason));
}

Result<PyAddress, ErrorValue> compute_bridge_lca(const PyGovernanceEngine& self, std::string_view role_a,
                                                 std::string_view role_b) {
  auto lca = self.engine->compute_bridge_lca(role_a, role_b);
  if (!lca) return unexpected(engine_error(lca.error()));
  return PyAddress{std::move(*lca)};
}

Result<std::vector<PyBridge>, ErrorValue> overdue_bridges(const PyGovernanceEngine& self) {
  return zarn_engine_bridges_ops::wrap_bridges(self.engine->overdue_bridges());
}

Result<PyGovernanceVerdict, ErrorValue> verify_bridge_access(const PyGovernanceEngine& self,
                                                             std::string_view source_address,
                                                             std::string_view target_address, std::string_view action) {
  // The source is checked first, so if both addresses are malformed the error is about
  // `source_address`.
  if (auto checked = parse_address_arg("source_address", source_address); !checked) {
    return unexpected(std::move(checked.error()));
  }
  if (auto checked = parse_address_arg("target_address", target_address); !checked) {
    return unexpected(std::move(checked.error()));
  }
  auto verdict = self.engine->verify_bridge_access(source_address, target_address, action);
  // Only a failed call becomes an error; whatever verdict the engine reaches is returned as a
  // value.
  if (!verdict) return unexpected(engine_error(verdict.error()));
  return PyGovernanceVerdict{std::move(*verdict)};
}

PyRbacMatrix export_rbac_matrix(const PyGovernanceEngine& self) {
  PyRbacMatrix out;
  // The matrix must be in place before the next step, which parses its own `exported_at` text. If
  // that text does not parse, `exported` keeps its default and the matrix is still returned.
  out.matrix = self.engine->export_rbac_matrix();
  // The engine writes the instant in full; read back, it is the same instant.
  if (auto at = core::parse_rfc3339_kind(out.matrix.exported_at)) out.exported = *at;
  return out;
}

}  // namespace verided::py::zarn
