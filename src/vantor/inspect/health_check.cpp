/*
 * Compares the registered models with the live database and gathers the findings into one report.
 * The reservoir check comes first and is the one step that returns an error; a pool without a
 * connection or a failed table list ends the run early with the report so far. After that each
 * model is looked up in the live table list, and existing_table counts and inspects those that are
 * there. A last pass turns the comparison round and looks for live tables that no model names.
 */
#include "vantor/inspect/health_check.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vantor/reservoir.hpp"

namespace verided::vantor::inspect {

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Row count and missing columns of a model whose table exists.
async::Task<TableHealth> existing_table(RawTarget target, ModelShape model) {
  TableHealth entry{model.table, true, std::nullopt, {}};
  auto count_task = row_count(target, model.table);
  auto count = co_await std::move(count_task);
  // A failed count becomes an issue and leaves row_count empty; the column comparison below still
  // runs.
  if (count)
    entry.row_count = *count;
  else
    entry.issues.push_back("failed to count rows: " + count.error().to_string());
  auto info_task = table_info(target, model.table);
  auto info = co_await std::move(info_task);
  // Without a column list each model field would look missing, so the entry ends here with the
  // cause alone.
  if (!info) {
    entry.issues.push_back("failed to inspect table: " + info.error().to_string());
    co_return entry;
  }
  for (const auto& field : model.fields) {
    bool found = std::any_of(info->columns.begin(), info->columns.end(),
                             [&](const ColumnInfo& c) { return c.name == field; });
    if (!found) entry.issues.push_back(fmt::format("model field '{}' not found in database table", field));
  }
  co_return entry;
}

}  // namespace

async::Task<Result<HealthCheckReport, VantorError>> health_check(RawTarget target, std::vector<ModelShape> models) {
  if (auto allowed = reservoir::check_caller_boundary(target.reservoir); !allowed)
    co_return unexpected(std::move(allowed.error()));
  HealthCheckReport report;
  {
    // The inner scope ends the connection's life before tables() needs one, so a pool of one
    // connection is not left waiting on itself.
    auto acquire_task = target.pool.acquire();
    auto connection = co_await std::move(acquire_task);
    report.connected = connection.has_value();
  }
  if (!report.connected) {
    report.issues.push_back("Cannot acquire database connection from pool.");
    co_return report;
  }
  auto tables_task = tables(target);
  auto live = co_await std::move(tables_task);
  if (!live) {
    report.issues.push_back("Failed to list tables: " + live.error().to_string());
    co_return report;
  }
  std::vector<std::string> modelled;
  for (auto& model : models) {
    // Must come before model is moved into existing_table below; the last loop compares the live
    // tables with these names.
    modelled.push_back(model.table);
    if (!contains(*live, model.table)) {
      report.tables.push_back(TableHealth{
          model.table, false, std::nullopt,
          {fmt::format("table '{}' for model '{}' does not exist in the database", model.table, model.name)}});
      continue;
    }
    auto entry_task = existing_table(target, std::move(model));
    report.tables.push_back(co_await std::move(entry_task));
  }
  for (const auto& table : *live)
    if (!contains(modelled, table))
      report.issues.push_back(fmt::format("database table '{}' exists but has no registered model", table));
  co_return report;
}

}  // namespace verided::vantor::inspect
