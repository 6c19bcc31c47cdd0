// Schema differences: the live columns of each model's table, read per dialect, compared
// with the model's fields (missing tables, missing columns, columns of another type), and
// the statements that close the difference: CREATE TABLE (with indexes and composite
// UNIQUE groups) and ADD COLUMN forward, DROP TABLE and DROP COLUMN backward. Columns to
// drop, nullability, keys, defaults and indexes of existing tables are never compared.
// Stateless; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::vantor::migration {

using connection::RawTarget;
using model::FieldDef;
using model::ModelDefinition;

struct LiveColumn {
  std::string name;
  std::string data_type;
  bool nullable = true;
  bool primary_key = false;
};

struct NewColumn {
  std::string table;
  FieldDef field;
};

struct ModifiedColumn {
  std::string table;
  std::string column;
  std::string data_type;  // as the database reports it
  bool nullable = true;
  bool primary_key = false;
  FieldDef field;
};

struct SchemaDiff {
  std::vector<std::string> new_tables;
  std::vector<NewColumn> new_columns;
  std::vector<ModifiedColumn> modified_columns;
  std::map<std::string, bool> native;  // table -> the last model on it is PostgreSQL-native

  std::size_t change_count() const { return new_tables.size() + new_columns.size() + modified_columns.size(); }
};

struct MigrationStatements {
  std::vector<std::string> up;
  std::vector<std::string> down;
};

// The live columns of a table in catalogue order, or none when the table does not exist.
// On SQLite a name that is no identifier is refused (Migration) before any query runs.
async::Task<Result<std::optional<std::vector<LiveColumn>>, VantorError>> live_columns(RawTarget target,
                                                                                      std::string table);

// The differences between the models (bound to the engine) and the live database.
async::Task<Result<SchemaDiff, VantorError>> compute_diff(RawTarget target, std::vector<ModelDefinition> models);

// The forward and backward statements for the differences, in the engine's dialect; only
// an identifier error, and then no statements.
Result<MigrationStatements, VantorError> generate_statements(const SchemaDiff& diff, Dialect dialect,
                                                             const std::vector<ModelDefinition>& models);

// Trimmed, lower-cased, with int8, bool, float8, timestamp and timestamptz read as their
// long names, then compared.
bool types_equivalent(std::string_view a, std::string_view b);
// "{} new table(s)", "{} new column(s)", "{} modified column(s)", the non-zero ones joined
// with ", "; "no changes" when there are none.
std::string describe_diff(const SchemaDiff& diff);
// The lower-case hex SHA-256 of every statement followed by a line feed.
std::string checksum_statements(const std::vector<std::string>& statements);
// "%Y%m%d_%H%M%S" of `now`, "_", then "create_{table}" and "add_{column}_{table}" joined
// with "_and_", or "schema_change".
std::string generate_version(const SchemaDiff& diff, const core::UtcTime& now);

}  // namespace verided::vantor::migration
