/*
 * Prepares per model what its reads would otherwise work out on each call, and decodes rows
 * through it. ModelPlan::of builds the key-read texts and two row layouts; a part that cannot be
 * built stays empty. A RowLayout is made by of, checked against a result's columns with fits, and
 * only then used by record or value, which index cells by position without checking names.
 * CreatePlans separately keeps the last insert plan under a mutex, for records of the same shape.
 */
#include "vantor/express/internal/model_plan.hpp"

#include <algorithm>
#include <atomic>
#include <numeric>

#include "vantor/connection/raw_sql.hpp"
#include "vantor/express/internal/frame.hpp"
#include "vantor/express/read_cache.hpp"
#include "vantor/express/statements.hpp"
#include "vantor/query/read_statements.hpp"

namespace verided::vantor::express::frame {

std::optional<RowLayout> RowLayout::of(const model::ModelDefinition& m, std::vector<std::string> names) {
  static std::atomic<std::uint64_t> last_id{0};
  RowLayout layout;
  // Ids start at 1, so the zero in a fresh Verdict matches no layout built here.
  layout.id_ = last_id.fetch_add(1, std::memory_order_relaxed) + 1;
  layout.kept_.resize(names.size());
  std::iota(layout.kept_.begin(), layout.kept_.end(), std::size_t{0});
  // Positions are sorted, not the names: {"name", "id"} gives kept_ = {1, 0}. keys_ then runs id,
  // name, while names_ keeps the column order that fits_now compares.
  std::sort(layout.kept_.begin(), layout.kept_.end(),
            [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  // Sorting has put equal names side by side, so comparing neighbours finds every duplicate. A
  // repeated name gets no layout, since record needs distinct keys.
  for (std::size_t i = 1; i < layout.kept_.size(); ++i)
    if (names[layout.kept_[i - 1]] == names[layout.kept_[i]]) return std::nullopt;
  for (std::size_t c : layout.kept_) {
    const auto same = std::count_if(m.fields.begin(), m.fields.end(),
                                    [&](const model::FieldDef& f) { return f.name == names[c]; });
    if (same > 1) return std::nullopt;
    layout.keys_.emplace_back(names[c]);
    const model::FieldDef* field = m.find_field(names[c]);
    // A null entry means the cell stays as decode_cell gave it. The others point to the model's
    // field definitions, so the model must outlive the layout.
    layout.fields_.push_back(field && query::decodes_typed(*field) ? field : nullptr);
  }
  layout.names_ = std::move(names);
  return layout;
}

bool RowLayout::fits(const std::shared_ptr<const sql::Columns>& columns, Dialect dialect) const {
  // Holding the columns keeps their address from naming others.
  struct Verdict {
    std::uint64_t layout = 0;
    Dialect dialect = Dialect::Sqlite;
    std::shared_ptr<const sql::Columns> columns;
    bool fits = false;
  };
  // One verdict per thread, so no lock is needed. Rows sharing a Columns object compare names
  // once; alternating between two layouts checks again each time.
  thread_local Verdict last;
  if (last.layout != id_ || last.dialect != dialect || last.columns != columns)
    last = Verdict{id_, dialect, columns, fits_now(*columns, dialect)};
  return last.fits;
}

bool RowLayout::fits_now(const sql::Columns& columns, Dialect dialect) const {
  if (columns.size() != names_.size()) return false;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].name != names_[c]) return false;
    if (dialect == Dialect::Postgres && sql::column_kind(columns[c]) == sql::ColumnKind::Unsupported) return false;
  }
  return true;
}

// The lock covers only the pointer copy. The copy keeps the plan alive while it is tested and
// used, even if remember replaces it meanwhile.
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

// Here k counts in key order, not column order: with kept_ = {1, 0}, k = 0 reads cell 1.
core::Value RowLayout::value(const sql::Row& row, std::size_t k, Dialect dialect) const {
  core::Value value = connection::decode_cell(row.cell(kept_[k]));
  if (fields_[k]) query::decode_typed_in_place(value, *fields_[k], dialect);
  return value;
}

core::ValueMap RowLayout::record(const sql::Row& row, Dialect dialect) const {
  core::ValueMap::Entries entries;
  entries.reserve(kept_.size());
  const std::span<const sql::Cell> cells = row.cells();
  for (std::size_t k = 0; k < kept_.size(); ++k) {
    core::Value& value = connection::append_decoded_cell(entries, keys_[k], cells[kept_[k]]);
    if (fields_[k]) query::decode_typed_in_place(value, *fields_[k], dialect);
  }
  // The kept columns are in key order, their keys distinct.
  return core::ValueMap::from_sorted_entries(std::move(entries));
}

namespace {

// Gives no text for a row-classified model, whose read also depends on the caller's clearance, or
// when a building step fails.
std::optional<std::string> planned_key_read(const model::ModelDefinition& m, bool include_deleted) {
  if (m.row_classified) return std::nullopt;
  // The null key only stands in for the argument; the text alone is kept and the real key is bound
  // at read time.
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
  // Index 0 leaves out soft-deleted rows, index 1 includes them.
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
