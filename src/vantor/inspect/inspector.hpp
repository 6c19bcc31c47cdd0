// The live-database inspector: the user tables of the database an engine is connected to,
// the columns of one table (types, nullability, defaults, primary-key membership), its
// indexes, its row count and a sample of its rows, read through the dialect's catalogue
// queries on the engine's main pool. Table names pass the identifier character test
// before any statement runs, are bound where a statement takes parameters and quoted for
// the dialect where they are written into the text. Stateless; calls may run
// concurrently on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::inspect {

struct ColumnInfo {
  std::string name;
  std::string data_type;
  bool is_nullable = true;
  bool is_primary_key = false;
  std::optional<std::string> default_value;
  friend bool operator==(const ColumnInfo&, const ColumnInfo&) = default;
};

struct IndexInfo {
  std::string name;
  std::string table;  // the name the caller passed
  std::vector<std::string> columns;
  bool is_unique = false;
  friend bool operator==(const IndexInfo&, const IndexInfo&) = default;
};

struct TableInfo {
  std::string name;  // the name the caller passed
  std::vector<ColumnInfo> columns;
  std::optional<std::int64_t> row_count;
};

using connection::RawTarget;

async::Task<Result<std::vector<std::string>, VantorError>> tables(RawTarget target);
// NotFound when no column is read; the row count is left empty when counting fails.
async::Task<Result<TableInfo, VantorError>> table_info(RawTarget target, std::string table);
async::Task<Result<std::vector<IndexInfo>, VantorError>> indexes(RawTarget target, std::string table);
async::Task<Result<std::int64_t, VantorError>> row_count(RawTarget target, std::string table);
async::Task<Result<connection::Records, VantorError>> sample(RawTarget target, std::string table, std::uint64_t limit);

// The part of a PostgreSQL index definition between the first "(" and the ")" after it,
// split at ",", trimmed, empty pieces dropped.
std::vector<std::string> parse_index_columns(std::string_view definition);

}  // namespace verided::vantor::inspect
