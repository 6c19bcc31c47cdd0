#include "vantor/express/internal/model_plan.hpp"

#include <algorithm>
#include <numeric>

#include "vantor/connection/raw_sql.hpp"
#include "vantor/express/internal/frame.hpp"
#include "vantor/express/read_cache.hpp"
#include "vantor/express/statements.hpp"
#include "vantor/query/read_statements.hpp"

namespace verided::vantor::express::frame {

std::optional<RowLayout> RowLayout::of(const model::ModelDefinition& m, std::vector<std::string> names) {
  RowLayout layout;
  layout.kept_.resize(names.size());
  std::iota(layout.kept_.begin(), layout.kept_.end(), std::size_t{0});
  std::sort(layout.kept_.begin(), layout.kept_.end(),
            [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  for (std::size_t i = 1; i < layout.kept_.size(); ++i)
    if (names[layout.kept_[i - 1]] == names[layout.kept_[i]]) return std::nullopt;
  for (std::size_t c : layout.kept_) {
    const auto same = std::count_if(m.fields.begin(), m.fields.end(),
                                    [&](const model::FieldDef& f) { return f.name == names[c]; });
    if (same > 1) return std::nullopt;
    layout.keys_.emplace_back(names[c]);
    layout.fields_.push_back(m.find_field(names[c]));
  }
  layout.names_ = std::move(names);
  return layout;
}

bool RowLayout::fits(const sql::Columns& columns, Dialect dialect) const {
  if (columns.size() != names_.size()) return false;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].name != names_[c]) return false;
    if (dialect == Dialect::Postgres && sql::column_kind(columns[c]) == sql::ColumnKind::Unsupported) return false;
  }
  return true;
}

namespace {

core::Value decoded(const sql::Cell& cell, const model::FieldDef* field, Dialect dialect) {
  core::Value value = connection::decode_cell(cell);
  if (field) query::decode_typed_in_place(value, *field, dialect);
  return value;
}

}  // namespace

std::shared_ptr<const connection::InsertText> CreatePlans::fitting(const core::ValueMap& record) const {
  std::shared_ptr<const connection::InsertText> last;
  {
    std::lock_guard lock(mu_);
    last = last_;
  }
  if (!last || !last->plan.fits(record)) return nullptr;
  return last;
}

void CreatePlans::remember(query::InsertPlan plan, std::string text) {
  auto planned =
      std::make_shared<const connection::InsertText>(connection::InsertText{std::move(plan), std::move(text)});
  std::lock_guard lock(mu_);
  last_ = std::move(planned);
}

core::Value RowLayout::value(const sql::Row& row, std::size_t k, Dialect dialect) const {
  return decoded(row.cell(kept_[k]), fields_[k], dialect);
}

core::ValueMap RowLayout::record(const sql::Row& row, Dialect dialect) const {
  std::vector<core::ValueMap::Entry> entries;
  entries.reserve(kept_.size());
  for (std::size_t k = 0; k < kept_.size(); ++k)
    entries.emplace_back(keys_[k], decoded(row.cell(kept_[k]), fields_[k], dialect));
  // The kept columns are in key order, their keys distinct.
  return core::ValueMap::from_sorted_entries(std::move(entries));
}

namespace {

std::optional<std::string> planned_key_read(const model::ModelDefinition& m, bool include_deleted) {
  if (m.row_classified) return std::nullopt;
  auto base = query::build_read_by_pk_sql(m, core::Value(), include_deleted);
  if (!base) return std::nullopt;
  // The text does not depend on the tenant's value, only on the model having one.
  auto tenanted = with_tenant(m, std::move(*base), m.multi_tenant ? std::optional<std::string>("") : std::nullopt);
  if (!tenanted) return std::nullopt;
  auto text = translated(std::move(*tenanted), m.dialect);
  if (!text) return std::nullopt;
  return std::move(text->sql);
}

}  // namespace

ModelPlan ModelPlan::of(const model::ModelDefinition& m, std::string_view identity) {
  ModelPlan plan;
  plan.key_read[0] = planned_key_read(m, false);
  plan.key_read[1] = planned_key_read(m, true);
  if (auto returning = returning_clause(m)) plan.returning = std::move(*returning);
  plan.masks = masks_records(m);
  std::vector<std::string> names;
  names.reserve(m.fields.size());
  for (const auto& f : m.fields) names.push_back(f.name);
  plan.record_rows = RowLayout::of(m, std::move(names));
  plan.key_rows = RowLayout::of(m, {std::string(m.primary_key_column())});
  if (!m.multi_tenant) plan.read_key_head = read_cache::untenanted_key_head(identity, m.name, "read");
  return plan;
}

}  // namespace verided::vantor::express::frame
