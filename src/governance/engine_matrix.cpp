// The permission matrix of the organisation: roles against the operations their role
// envelopes name, each cell a fresh verification.
#include <chrono>
#include <set>
#include <utility>

#include "core/time.hpp"
#include "governance/engine.hpp"
#include "observability/diag.hpp"

namespace verided::governance {

RbacMatrix GovernanceEngine::export_rbac_matrix() {
  RbacMatrix matrix;
  {
    StateReadLock lock(mu_);
    std::set<std::string> actions;
    if (organisation_) {
      matrix.org_id = organisation_->org_id;
      for (const auto& [text, node] : organisation_->nodes) {
        if (node.node_type != NodeType::Role) continue;
        matrix.roles.push_back(text);
        auto stored = stores_.envelopes->get_role_envelope(node.address);
        if (!stored) {
          // The role's operations cannot be listed; its row still shows every other column.
          observability::emit(
              observability::Level::Warn, "verided_governance::engine",
              "rbac matrix: the role envelope could not be read; its operations are not columns",
              {{"role_address", text}, {"error", stored.error().message()}});
          continue;
        }
        if (!*stored || !(*stored)->envelope.dimensions.operational) continue;
        const auto& operational = *(*stored)->envelope.dimensions.operational;
        actions.insert(operational.allowed_operations.begin(), operational.allowed_operations.end());
        actions.insert(operational.denied_operations.begin(), operational.denied_operations.end());
      }
    }
    matrix.actions.assign(actions.begin(), actions.end());
  }
  // Verified outside the state lock, which each verification takes for itself.
  for (const std::string& role : matrix.roles) {
    std::vector<RbacCell> row;
    row.reserve(matrix.actions.size());
    for (const std::string& action : matrix.actions) {
      auto verdict = verify_action(role, action, NumericContext{}, nullptr, std::nullopt);
      RbacCell cell;
      if (verdict) {
        cell.zone = verdict->zone;
        cell.allowed = verdict->allowed();
        cell.constraints = verdict->details;
      } else {
        cell.constraints.emplace("error", "failed to evaluate action");
      }
      row.push_back(std::move(cell));
    }
    matrix.cells.push_back(std::move(row));
  }
  matrix.exported_at = core::iso8601_z(core::UtcTime::from(now()));
  return matrix;
}

}  // namespace verided::governance
