#include "vantor/inspect/inspector.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "vantor/model/sql_identifier.hpp"

namespace verided::vantor::inspect {

namespace {

using connection::Record;
using connection::Records;
using core::Value;

// The name, already checked, quoted for the dialect. Mixed-case PostgreSQL names are only
// found quoted; a checked name holds no quote character, so nothing needs escaping.
std::string quoted(std::string table, Dialect dialect) {
  // MySQL in its default mode reads double quotes as a string literal, so identifiers need
  // backticks there.
  return dialect == Dialect::MySql ? "`" + table + "`" : "\"" + table + "\"";
}

// Has to pass before quoted() is used on a caller's name, since quoted() escapes nothing. A
// refused name enters the message only through identifier_fingerprint.
Result<void, VantorError> check_table_name(std::string table) {
  if (model::is_sql_identifier(table)) return {};
  return unexpected(
      VantorError::Config{fmt::format("invalid table name for inspection ({})", model::identifier_fingerprint(table))});
}

// A missing column, a NULL and a value of another type all give none, so callers cannot tell them
// apart. The text is copied out and does not depend on the row.
std::optional<std::string> string_of(const Record& row, std::string_view label) {
  const Value* v = row.find(label);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->as_string().view());
}

// Does not convert: a number that the driver delivers as text gives none, just like a missing
// column.
std::optional<std::int64_t> integer_of(const Record& row, std::string_view label) {
  const Value* v = row.find(label);
  if (v == nullptr || !v->is_integer()) return std::nullopt;
  return v->as_integer();
}

// A null default is none; a text is itself; anything else its text form.
std::optional<std::string> default_text(const Record& row, std::string_view label) {
  const Value* v = row.find(label);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_string()) return std::string(v->as_string().view());
  return v->to_text();
}

// MariaDB's catalogue writes a NULL default, the implicit one of a nullable column
// included, as the bare text NULL (a text default comes quoted): that is no default.
std::optional<std::string> catalogue_default_text(const Record& row, Dialect dialect) {
  auto text = default_text(row, "column_default");
  if (dialect == Dialect::MySql && text == "NULL") return std::nullopt;
  return text;
}

// One statement through the engine's raw execution (translation, reservoir check, rows).
async::Task<Result<Records, VantorError>> run(RawTarget target, std::string sql, std::vector<Value> params = {}) {
  auto task = connection::execute_raw(std::move(target), std::move(sql), std::move(params));
  co_return co_await std::move(task);
}

async::Task<Result<std::vector<ColumnInfo>, VantorError>> sqlite_columns(RawTarget target,
                                                                          std::string table) {
  auto rows_task = run(target, fmt::format("PRAGMA table_info({})", quoted(table, target.dialect)));

  VERIDED_CO_TRY(rows, co_await std::move(rows_task));
  std::vector<ColumnInfo> out;
  for (const auto& row : *rows) {
    auto name = string_of(row, "name");
    if (!name) continue;
    auto notnull = integer_of(row, "notnull");
    auto pk = integer_of(row, "pk");
    // SQLite's pk is the column's place in the primary key, counted from 1, and 0 outside it: for
    // PRIMARY KEY (a, b) the values are 1 and 2, and both columns are flagged. A missing notnull
    // counts as nullable, a missing pk as not in the key.
    out.push_back(ColumnInfo{*name, string_of(row, "type").value_or("UNKNOWN"), !(notnull && *notnull != 0),
                             pk && *pk != 0, default_text(row, "dflt_value")});
  }
  co_return out;
}

async::Task<Result<std::vector<ColumnInfo>, VantorError>> catalogue_columns(RawTarget target,
                                                                             std::string table) {
  // Both servers share the row loop below; they differ in the schema filter and in where key
  // membership comes from. MySQL gives it in column_key, PostgreSQL's columns view does not, so a
  // second query is needed there.
  const bool pg = target.dialect == Dialect::Postgres;
  std::string columns_sql =
      pg ? "SELECT column_name, data_type, is_nullable, column_default FROM information_schema.columns WHERE "
           "table_name = ? AND table_schema = 'public' ORDER BY ordinal_position"
         : "SELECT column_name, data_type, is_nullable, column_key, column_default FROM information_schema.columns "
           "WHERE table_name = ? AND table_schema = DATABASE() ORDER BY ordinal_position";
  // The name is copied into the parameter, because the PostgreSQL branch binds it once more.
  auto rows_task = run(target, std::move(columns_sql), {Value(table)});

  VERIDED_CO_TRY(rows, co_await std::move(rows_task));
  // Names of the primary key's columns, filled for PostgreSQL only. A table without a primary key
  // leaves it empty, and no column is flagged.
  std::vector<std::string> keys;
  if (pg) {
    auto pk_rows_task = run(target,
                                "SELECT kcu.column_name FROM information_schema.table_constraints tc JOIN "
                                "information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name "
                                "AND tc.table_schema = kcu.table_schema WHERE tc.constraint_type = 'PRIMARY KEY' AND "
                                "tc.table_name = ? AND tc.table_schema = 'public'",
                                {Value(table)});

    VERIDED_CO_TRY(pk_rows, co_await std::move(pk_rows_task));
    for (const auto& row : *pk_rows)
      if (auto name = string_of(row, "column_name")) keys.push_back(std::move(*name));
  }
  std::vector<ColumnInfo> out;
  for (const auto& row : *rows) {
    auto name = string_of(row, "column_name");
    if (!name) continue;
    // Only the text YES makes a column nullable; a missing is_nullable counts as not nullable, the
    // reverse of the SQLite reader.
    ColumnInfo c{*name, string_of(row, "data_type").value_or("UNKNOWN"), string_of(row, "is_nullable") == "YES",
                 false, catalogue_default_text(row, target.dialect)};
    // MySQL marks every column of a composite primary key with PRI, so this test covers keys of
    // several columns too.
    c.is_primary_key = pg ? std::find(keys.begin(), keys.end(), *name) != keys.end()
                          : string_of(row, "column_key") == "PRI";
    out.push_back(std::move(c));
  }
  co_return out;
}

// Takes one statement for the list and one more for each index that is kept, since index_list does
// not name the columns.
async::Task<Result<std::vector<IndexInfo>, VantorError>> sqlite_indexes(RawTarget target,
                                                                         std::string table) {
  auto list_task = run(target, fmt::format("PRAGMA index_list({})", quoted(table, target.dialect)));

  VERIDED_CO_TRY(list, co_await std::move(list_task));
  std::vector<IndexInfo> out;
  for (const auto& row : *list) {
    auto name = string_of(row, "name");
    // SQLite gives this prefix to the indexes it creates itself for UNIQUE and PRIMARY KEY
    // constraints, so those constraints do not show up in the result.
    if (!name || name->starts_with("sqlite_autoindex_")) continue;
    auto unique = integer_of(row, "unique");
    std::string escaped;
    // Index names come from the database and have not passed check_table_name, so they may hold a
    // quote. Doubling keeps it inside the identifier: a"b is sent as "a""b".
    for (char c : *name) escaped += c == '"' ? std::string("\"\"") : std::string(1, c);
    auto info_task = run(target, fmt::format("PRAGMA index_info(\"{}\")", escaped));

    VERIDED_CO_TRY(info, co_await std::move(info_task));
    IndexInfo index{*name, table, {}, unique && *unique != 0};
    // SQLite reports a NULL name for an expression in an index, and that part is left out: an
    // index on (lower(a), b) lists just b.
    for (const auto& col : *info)
      if (auto c = string_of(col, "name")) index.columns.push_back(std::move(*c));
    out.push_back(std::move(index));
  }
  co_return out;
}

// The view also holds the indexes behind primary keys and unique constraints, which the SQLite
// reader leaves out. Columns are not a field of the view; they are cut out of the CREATE INDEX
// text by parse_index_columns.
async::Task<Result<std::vector<IndexInfo>, VantorError>> pg_indexes(RawTarget target, std::string table) {
  auto rows_task = run(target,
                       "SELECT indexname, indexdef FROM pg_indexes WHERE tablename = ? AND schemaname = 'public'",
                           {Value(table)});

  VERIDED_CO_TRY(rows, co_await std::move(rows_task));
  std::vector<IndexInfo> out;
  for (const auto& row : *rows) {
    auto name = string_of(row, "indexname");
    if (!name) continue;
    // Without a definition the index is still listed, with no columns and not unique.
    std::string def = string_of(row, "indexdef").value_or("");
    std::string upper = def;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out.push_back(IndexInfo{*name, table, parse_index_columns(def), upper.find("UNIQUE") != std::string::npos});
  }
  co_return out;
}

// The statement yields one row per index column. Ordering by seq_in_index puts the columns into
// key order, which matters because they are appended as they arrive.
async::Task<Result<std::vector<IndexInfo>, VantorError>> mysql_indexes(RawTarget target,
                                                                        std::string table) {
  auto rows_task = run(target,
                           "SELECT index_name, non_unique, column_name FROM information_schema.statistics WHERE "
                           "table_name = ? AND table_schema = DATABASE() ORDER BY index_name, seq_in_index",
                           {Value(table)});

  VERIDED_CO_TRY(rows, co_await std::move(rows_task));
  // Grouped by name; the first row of a group fixes its uniqueness.
  std::map<std::string, IndexInfo> groups;
  for (const auto& row : *rows) {
    auto name = string_of(row, "index_name");
    auto column = string_of(row, "column_name");
    // A row without a column name adds nothing, so an index made up of such rows alone does not
    // appear in the result.
    if (!name || !column) continue;
    // For rows (i, a) and (i, b) the first creates the group and the second finds it, giving one
    // index i with columns a, b.
    auto [it, fresh] = groups.try_emplace(*name, IndexInfo{*name, table, {}, false});
    // The catalogue states the opposite, non_unique, so 0 means unique. A missing value compares
    // unequal to 0 and leaves the index not unique.
    if (fresh) it->second.is_unique = integer_of(row, "non_unique") == 0;
    it->second.columns.push_back(std::move(*column));
  }
  std::vector<IndexInfo> out;
  // The map hands the indexes out in name order. Its keys are const, but the values can be moved
  // from.
  for (auto& [name, index] : groups) out.push_back(std::move(index));
  co_return out;
}

}  // namespace

// For "CREATE INDEX i ON t USING btree (a, b DESC)" the inner text is "a, b DESC" and the result
// is "a" and "b DESC": sort words stay part of the piece. A definition without a parenthesis pair
// gives an empty list.
std::vector<std::string> parse_index_columns(std::string_view def) {
  std::vector<std::string> out;
  auto open = def.find('(');
  if (open == std::string_view::npos) return out;
  auto close = def.find(')', open + 1);
  if (close == std::string_view::npos) return out;
  std::string_view inner = def.substr(open + 1, close - open - 1);
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (true) {
    auto comma = inner.find(',');
    // At the last piece comma is npos, and substr then takes the whole rest; the loop ends after
    // that piece is kept.
    std::string_view piece = inner.substr(0, comma);
    while (!piece.empty() && ws(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && ws(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  return out;
}

// Each query names its result column name, so one loop reads all three dialects. None has an ORDER
// BY, so callers must not rely on the order of the list.
async::Task<Result<std::vector<std::string>, VantorError>> tables(RawTarget target) {
  std::string sql;
  switch (target.dialect) {
    case Dialect::Sqlite: sql = "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"; break;
    case Dialect::Postgres:
      sql = "SELECT table_name AS name FROM information_schema.tables WHERE table_schema='public'";
      break;
    case Dialect::MySql:
      sql = "SELECT table_name AS name FROM information_schema.tables WHERE table_schema=DATABASE()";
      break;
  }
  auto rows_task = run(target, std::move(sql));

  VERIDED_CO_TRY(rows, co_await std::move(rows_task));
  std::vector<std::string> out;
  for (const auto& row : *rows)
    if (auto name = string_of(row, "name")) out.push_back(std::move(*name));
  co_return out;
}

async::Task<Result<std::int64_t, VantorError>> row_count(RawTarget target, std::string table) {
  if (auto ok = check_table_name(table); !ok) co_return unexpected(std::move(ok.error()));
  auto rows_task = run(target, fmt::format("SELECT COUNT(*) AS cnt FROM {}", quoted(table, target.dialect)));

  VERIDED_CO_TRY(rows, co_await std::move(rows_task));
  // COUNT(*) yields one row even for an empty table, so a missing row or a non-integer cnt is
  // reported as an error and never as a count of 0.
  if (!rows->empty())
    if (auto cnt = integer_of(rows->front(), "cnt")) co_return *cnt;
  co_return unexpected(
      VantorError::QueryBuild{fmt::format("failed to get row count for table {}: unexpected result format", table)});
}

// The limit is an unsigned number and can be formatted into the text as it is; 0 gives no rows.
// Without an ORDER BY the database chooses which rows come back.
async::Task<Result<Records, VantorError>> sample(RawTarget target, std::string table, std::uint64_t limit) {
  if (auto ok = check_table_name(table); !ok) co_return unexpected(std::move(ok.error()));
  auto rows_task = run(target, fmt::format("SELECT * FROM {} LIMIT {}", quoted(table, target.dialect), limit));

  auto rows = co_await std::move(rows_task);
  co_return rows;
}

async::Task<Result<TableInfo, VantorError>> table_info(RawTarget target, std::string table) {
  if (auto ok = check_table_name(table); !ok) co_return unexpected(std::move(ok.error()));
  auto columns_task =
      target.dialect == Dialect::Sqlite ? sqlite_columns(target, table) : catalogue_columns(target, table);
  VERIDED_CO_TRY(columns, co_await std::move(columns_task));
  // The catalogue queries do not fail for an unknown table, they return nothing; this is where
  // that becomes an error.
  if (columns->empty())
    co_return unexpected(VantorError::NotFound{fmt::format("table {} does not exist or has no columns", table)});
  TableInfo info{table, std::move(*columns), std::nullopt};
  auto count_task = row_count(target, table);
  auto count = co_await std::move(count_task);
  // A failed count is dropped on purpose of the optional field: the columns already read are still
  // returned.
  if (count) info.row_count = *count;
  co_return info;
}

async::Task<Result<std::vector<IndexInfo>, VantorError>> indexes(RawTarget target, std::string table) {
  if (auto ok = check_table_name(table); !ok) co_return unexpected(std::move(ok.error()));
  // The name was checked above because the SQLite reader writes it into its text; the other two
  // bind it.
  auto task = target.dialect == Dialect::Sqlite     ? sqlite_indexes(target, table)
              : target.dialect == Dialect::Postgres ? pg_indexes(target, table)
                                                    : mysql_indexes(target, table);
  co_return co_await std::move(task);
}

}  // namespace verided::vantor::inspect
