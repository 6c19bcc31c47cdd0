/*
 * Lets Python assemble a role-by-action permission matrix by hand and render it. `make_cell`
 * checks the zone text and builds single cells; `make_matrix` strips their wrappers, stores them
 * row by row and stamps the time. The getters go the other way and wrap copies again, so changing
 * a returned list or dict leaves the matrix alone. CSV, JSON and Markdown come from the governance
 * matrix's own methods.
 */
#include "bindings/python/zarn/zarn_rbac.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/zarn/zarn_args.hpp"
#include "core/text_forms.hpp"

namespace verided::py {

namespace zarn_rbac_ops {

using zarn::PyRbacCell;
using zarn::PyRbacMatrix;

constexpr const char* kCellDoc =
    "One cell of the RBAC matrix: whether the role may take the action, its gradient zone and\n"
    "the constraint details.";
constexpr const char* kMatrixDoc =
    "The role-by-action permission matrix of an organisation: one row per role address, one\n"
    "column per action. Renders itself as CSV, JSON and Markdown.";

// ---- RbacCell ----

Result<PyRbacCell, ErrorValue> make_cell(BoolArg allowed, std::string_view zone,
                                         std::optional<std::map<std::string, std::string>> constraints) {
  // The zone text is the one argument this function can reject, so it is parsed before the cell is
  // filled. The parser's error goes to the caller unchanged.
  auto parsed = zarn::parse_gradient_zone(zone);
  if (!parsed) return unexpected(std::move(parsed.error()));
  governance::RbacCell cell;
  cell.allowed = allowed.value;
  cell.zone = *parsed;
  // None and an empty dict both leave the cell without constraints, and `cell_constraints` then
  // returns an empty dict, not None.
  if (constraints) cell.constraints = std::move(*constraints);
  return PyRbacCell{std::move(cell)};
}

bool cell_allowed(const PyRbacCell& self) { return self.cell.allowed; }
std::string cell_zone(const PyRbacCell& self) { return std::string(governance::zone_name(self.cell.zone)); }
std::map<std::string, std::string> cell_constraints(const PyRbacCell& self) { return self.cell.constraints; }
std::string cell_repr(const PyRbacCell& self) {
  return fmt::format("RbacCell(allowed={}, zone='{}')", zarn::bool_word(self.cell.allowed),
                     governance::zone_name(self.cell.zone));
}

// ---- RbacMatrix ----

PyRbacMatrix make_matrix(std::vector<std::string> roles, std::vector<std::string> actions,
                         std::vector<std::vector<PyRbacCell>> cells, std::string org_id) {
  PyRbacMatrix out;
  // The clock is read once, and the text form below is made from this same value, so the two
  // describe one instant. The cast is needed because the tick of `system_clock` differs between
  // platforms.
  out.exported = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  out.matrix.roles = std::move(roles);
  out.matrix.actions = std::move(actions);
  out.matrix.cells.reserve(cells.size());
  // `cells` was passed by value, so its contents can be moved out. Row and column order are kept:
  // the cell at row 1, column 2 belongs to `roles[1]` and `actions[2]`.
  for (auto& row : cells) {
    std::vector<governance::RbacCell> copied;
    copied.reserve(row.size());
    for (auto& cell : row) copied.push_back(std::move(cell.cell));
    out.matrix.cells.push_back(std::move(copied));
  }
  out.matrix.org_id = std::move(org_id);
  // The renderers are methods of `matrix` and cannot see `exported`, so the time has to be stored
  // there as text too.
  out.matrix.exported_at = core::iso8601_z(core::UtcTime::from(out.exported));
  return out;
}

std::vector<std::string> matrix_roles(const PyRbacMatrix& self) { return self.matrix.roles; }
std::vector<std::string> matrix_actions(const PyRbacMatrix& self) { return self.matrix.actions; }
// Undoes the unwrapping of `make_matrix`, keeping its shape: an empty row stays an empty list.
// Each read copies the full grid, so code that visits many cells should hold on to the result.
std::vector<std::vector<PyRbacCell>> matrix_cells(const PyRbacMatrix& self) {
  std::vector<std::vector<PyRbacCell>> out;
  out.reserve(self.matrix.cells.size());
  for (const auto& row : self.matrix.cells) {
    std::vector<PyRbacCell> copied;
    copied.reserve(row.size());
    for (const auto& cell : row) copied.push_back(PyRbacCell{cell});
    out.push_back(std::move(copied));
  }
  return out;
}
std::string matrix_org_id(const PyRbacMatrix& self) { return self.matrix.org_id; }
// Formats the stored time point and does not return `matrix.exported_at`, so a change to one
// formatter does not carry over to the other.
std::string matrix_exported_at(const PyRbacMatrix& self) { return zarn::instant_text(self.exported); }
std::string matrix_csv(const PyRbacMatrix& self) { return self.matrix.to_csv(); }
std::string matrix_json(const PyRbacMatrix& self) { return self.matrix.to_json(); }
std::string matrix_markdown(const PyRbacMatrix& self) { return self.matrix.to_markdown(); }
// The length is the number of rows. Python also uses it for truth tests, so a matrix without roles
// counts as false even if it has actions.
std::size_t matrix_len(const PyRbacMatrix& self) { return self.matrix.roles.size(); }
// The format string puts no quotes around the org id; its text form is left to `string_debug`.
std::string matrix_repr(const PyRbacMatrix& self) {
  return fmt::format("RbacMatrix(roles={}, actions={}, org_id={})", self.matrix.roles.size(),
                     self.matrix.actions.size(), core::text_forms::string_debug(self.matrix.org_id));
}

}  // namespace zarn_rbac_ops

ClassDef<zarn::PyRbacCell> PyClass<zarn::PyRbacCell>::define() {
  using namespace zarn_rbac_ops;
  return ClassDef<zarn::PyRbacCell>("RbacCell", kCellDoc)
      .constructor<&make_cell>({"allowed", "zone", arg("constraints", none)})
      .getter<&cell_allowed>("allowed", "Whether the action is allowed for the role.")
      .getter<&cell_zone>("zone", "The gradient zone: auto_approved, flagged, held or blocked.")
      .getter<&cell_constraints>("constraints", "The constraint details, as a new dict.")
      .repr<&cell_repr>();
}

ClassDef<zarn::PyRbacMatrix> PyClass<zarn::PyRbacMatrix>::define() {
  using namespace zarn_rbac_ops;
  // The four constructor arguments are required. The export time is not among them, since
  // `make_matrix` takes it from the clock.
  return ClassDef<zarn::PyRbacMatrix>("RbacMatrix", kMatrixDoc)
      .constructor<&make_matrix>({"roles", "actions", "cells", "org_id"})
      .getter<&matrix_roles>("roles", "The role addresses, the row labels.")
      .getter<&matrix_actions>("actions", "The action names, the column labels.")
      .getter<&matrix_cells>("cells", "The cells, one row per role, as new objects.")
      .getter<&matrix_org_id>("org_id", "The organisation id.")
      .getter<&matrix_exported_at>("exported_at", "When the matrix was made (RFC 3339).")
      .method<&matrix_csv>("to_csv", "The matrix as CSV.")
      .method<&matrix_json>("to_json", "The matrix as indented JSON.")
      .method<&matrix_markdown>("to_markdown", "The matrix as a GitHub-flavoured Markdown table.")
      .len<&matrix_len>()
      .repr<&matrix_repr>();
}

}  // namespace verided::py
