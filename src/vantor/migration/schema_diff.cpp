/*
 * Finds where the live tables fall short of the models and writes the DDL that closes the gap.
 * compute_diff asks live_columns for each model's table and sorts what it finds into new tables,
 * new columns and modified columns. generate_statements turns the first two into SQL; modified
 * columns yield no statement and appear only in counts and descriptions. It needs the models
 * again, because the diff holds only the names of new tables, and it takes the type mode of an
 * added column from the diff's native map. generate_version and checksum_statements then derive a
 * migration's name and digest from these results.
 */
#include "vantor/migration/schema_diff.hpp"

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/digest.hpp"
#include "core/result_try.hpp"
#include "vantor/dialect.hpp"
#include "vantor/model/sql_identifier.hpp"

namespace verided::vantor::migration {

namespace {

using core::Value;
using connection::Record;
using connection::Records;

// Key and constraint views are joined by schema and table as well as by constraint name:
// constraint names repeat across schemas, and a name-only join marks columns of another
// schema's table as this table's key.
constexpr std::string_view kPgColumns =
    "SELECT column_name, data_type, is_nullable, CASE WHEN column_name IN (  SELECT kcu.column_name FROM "
    "information_schema.key_column_usage kcu   JOIN information_schema.table_constraints tc   ON "
    "kcu.constraint_name = tc.constraint_name   AND kcu.constraint_schema = tc.constraint_schema   AND "
    "kcu.table_schema = tc.table_schema   AND kcu.table_name = tc.table_name   WHERE tc.constraint_type = "
    "'PRIMARY KEY' AND tc.table_name = ? AND tc.table_schema = current_schema()) THEN 1 ELSE 0 END as is_pk "
    "FROM information_schema.columns WHERE table_name = ? AND table_schema = current_schema() ORDER BY "
    "ordinal_position";

// COLUMN_KEY already says "PRI" for key columns, so no join over the constraint views is needed as
// on PostgreSQL. The lower-case aliases fix the labels that the row readers look up, since MySQL
// may return catalogue labels in upper case.
constexpr std::string_view kMySqlColumns =
    "SELECT COLUMN_NAME as column_name, DATA_TYPE as data_type, IS_NULLABLE as is_nullable, COLUMN_KEY as "
    "column_key FROM information_schema.columns WHERE table_name = ? AND table_schema = DATABASE() ORDER BY "
    "ordinal_position";

// A missing label, a null and a non-text value all come back as an empty string, so a caller
// cannot tell them apart.
std::string text_of(const Record& row, std::string_view label) {
  const Value* v = row.find(label);
  return v && v->is_string() ? std::string(v->as_string().view()) : std::string();
}

// Nothing is converted: a number that arrives as text counts as absent. For the callers that means
// "not a key column" or, for the SQLite table count, "no such table".
std::optional<std::int64_t> integer_of(const Record& row, std::string_view label) {
  const Value* v = row.find(label);
  if (v == nullptr || !v->is_integer()) return std::nullopt;
  return v->as_integer();
}

// ASCII letters only, which is enough for catalogue type names; types_equivalent ignores case
// anyway, so this shapes the reported type and not the comparison.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = core::ascii_lower(c);
  return out;
}

// "YES", and a missing or non-text value, mean nullable.
bool catalogue_nullable(const Record& row) {
  const Value* v = row.find("is_nullable");
  return v == nullptr || !v->is_string() || v->as_string().view() == "YES";
}

// Takes its arguments by value, so the coroutine owns the SQL and the parameters while it is
// suspended and callers may pass temporaries such as a fmt::format result.
async::Task<Result<Records, VantorError>> run(RawTarget target, std::string sql, std::vector<Value> params) {
  auto task = connection::execute_raw(std::move(target), std::move(sql), std::move(params));
  co_return co_await std::move(task);
}

async::Task<Result<std::optional<std::vector<LiveColumn>>, VantorError>> sqlite_columns(RawTarget target,
                                                                                         std::string table) {
  if (!model::is_sql_identifier(table))
    co_return unexpected(VantorError::Migration{fmt::format("refusing to introspect table with invalid name ({})",
                                                            model::identifier_fingerprint(table))});
  // Only type='table' counts, so a view of the same name is reported as a missing table.
  auto exists_task = run(target, "SELECT COUNT(*) as cnt FROM sqlite_master WHERE type='table' AND name=?", {table});
  VERIDED_CO_TRY(exists, co_await std::move(exists_task));
  auto cnt = exists->empty() ? std::nullopt : integer_of(exists->front(), "cnt");
  // A count that is absent or no integer is treated like zero: the table does not exist.
  if (!cnt || *cnt < 1) co_return std::nullopt;
  auto rows_task = run(target, fmt::format("PRAGMA table_info({})", table), {});
  VERIDED_CO_TRY(rows, co_await std::move(rows_task));
  std::vector<LiveColumn> out;
  for (const auto& row : *rows) {
    auto notnull = integer_of(row, "notnull");
    auto pk = integer_of(row, "pk");
    out.push_back(LiveColumn{text_of(row, "name"), text_of(row, "type"), !(notnull && *notnull != 0), pk && *pk > 0});
  }
  co_return out;
}

// A MySQL text key, unique or indexed column is made VARCHAR(255), which the catalogue
// reports as VARCHAR: the column is what table creation makes, not a modified one.
bool is_mysql_text_key(Dialect dialect, const ModelDefinition& m, const FieldDef& f, std::string_view live) {
  // Testing the live type first spares the copy of the model for other columns. Example: a unique
  // Text field declares TEXT, the catalogue says VARCHAR, and the model's own rule gives
  // VARCHAR(255), so the column is accepted.
  if (dialect != Dialect::MySql || !types_equivalent(live, "varchar")) return false;
  ModelDefinition shape = m;
  // The copy exists to force the dialect, because column_type goes by the model's own dialect and
  // not by the one being compared.
  shape.dialect = dialect;
  return shape.column_type(f) == "VARCHAR(255)";
}

// MariaDB's catalogue names a column's storage type without its length or alias: JSON is
// LONGTEXT there (MySQL itself says json), TINYINT(1) is tinyint, CHAR(36) is char.
bool is_mysql_storage_of(Dialect dialect, std::string_view live, std::string_view declared) {
  if (dialect != Dialect::MySql) return false;
  // Without a parenthesis find returns npos and the whole text is kept; "DATETIME(6)" becomes
  // "DATETIME". Lengths are therefore not compared: a live CHAR of another length still matches
  // CHAR(36).
  const std::string_view base = declared.substr(0, declared.find('('));
  // LONGTEXT is accepted for a JSON declaration alone; a Text field over a LONGTEXT column still
  // counts as modified.
  if (types_equivalent(base, "json") && types_equivalent(live, "longtext")) return true;
  return types_equivalent(live, base);
}

// Returns the first model on the table, as a pointer into the caller's vector that must not
// outlive it.
const ModelDefinition* model_for_table(const std::vector<ModelDefinition>& models, const std::string& table) {
  for (const auto& m : models)
    if (m.table == table) return &m;
  return nullptr;
}

// The column type a table of this dialect gives the field: the model's own rule, so that
// a created or added column is what table creation would have made (MySQL keys of text
// are VARCHAR(255)).
std::string column_type(const FieldDef& f, Dialect dialect, bool native) {
  ModelDefinition shape;
  shape.dialect = dialect;
  // Every mode other than native may be passed as Unset here, since the flag is true only for a
  // native model on PostgreSQL.
  shape.pg_type_mode = native ? model::PgTypeMode::Native : model::PgTypeMode::Unset;
  return shape.column_type(f);
}

// Writes to `out` only after every identifier has been quoted, so a refused name leaves no
// half-built table behind. Column definitions and index statements are gathered separately on the
// way.
Result<void, VantorError> create_table(const ModelDefinition& m, Dialect dialect, MigrationStatements& out) {
  VERIDED_TRY(table_q, dialect::quote_identifier(m.table, dialect));
  // The copy takes the requested dialect while keeping the model's type mode and everything else
  // column_type may consult.
  ModelDefinition shape = m;
  shape.dialect = dialect;
  std::vector<std::string> defs;
  std::vector<std::string> indexes;
  for (const auto& f : m.fields) {
    VERIDED_TRY(name_q, dialect::quote_identifier(f.name, dialect));
    std::string def = *name_q + " " + shape.column_type(f);
    if (f.primary_key) def += " PRIMARY KEY";
    // MySQL generates no key without AUTO_INCREMENT, so a create that omits it would fail.
    if (f.primary_key && dialect == Dialect::MySql && f.field_type.kind() == model::FieldType::Kind::Integer)
      def += " AUTO_INCREMENT";
    if (!f.nullable && !f.primary_key) def += " NOT NULL";
    if (f.unique) def += " UNIQUE";
    if (f.references) {
      VERIDED_TRY(rt, dialect::quote_identifier(f.references->table, dialect));
      VERIDED_TRY(rc, dialect::quote_identifier(f.references->column, dialect));
      def += fmt::format(" REFERENCES {}({})", *rt, *rc);
    }
    defs.push_back(std::move(def));
    // Table "users" and field "email" give the index name idx_users_email. The statement is held
    // back, because the index can be created only after its table.
    if (f.index) {
      VERIDED_TRY(index_q, dialect::quote_identifier(fmt::format("idx_{}_{}", m.table, f.name), dialect));
      indexes.push_back(fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} ({})", *index_q, *table_q, *name_q));
    }
  }
  // Each group becomes one table-level clause after the columns; a group of a and b gives UNIQUE
  // (a, b) with both names quoted.
  for (const auto& group : m.unique_constraints) {
    VERIDED_TRY(cols, dialect::quote_identifier_list(group, dialect));
    std::string list;
    for (const auto& c : *cols) list += (list.empty() ? "" : ", ") + c;
    defs.push_back(fmt::format("UNIQUE ({})", list));
  }
  std::string joined;
  for (const auto& d : defs) joined += (joined.empty() ? "" : ", ") + d;
  out.up.push_back(fmt::format("CREATE TABLE IF NOT EXISTS {} ({})", *table_q, joined));
  // Indexes need no backward statement, since dropping the table drops them too. `up` and `down`
  // therefore differ in length and must not be paired by position.
  for (auto& i : indexes) out.up.push_back(std::move(i));
  out.down.push_back(fmt::format("DROP TABLE IF EXISTS {}", *table_q));
  return {};
}

// Appends one forward and one backward statement, and neither when the table or column name is
// refused.
Result<void, VantorError> add_column(const NewColumn& c, Dialect dialect, bool native, MigrationStatements& out) {
  VERIDED_TRY(table_q, dialect::quote_identifier(c.table, dialect));
  VERIDED_TRY(name_q, dialect::quote_identifier(c.field.name, dialect));
  std::string def = *name_q + " " + column_type(c.field, dialect, native);
  // Rows already in the table need a value for a NOT NULL column, so the clause comes with a
  // default; a required Integer gives NOT NULL DEFAULT 0. That default stays on the column
  // afterwards, whereas create_table sets none.
  if (!c.field.nullable && !c.field.primary_key)
    def += fmt::format(" NOT NULL DEFAULT {}", c.field.field_type.fill_literal(dialect, native));
  if (c.field.unique) def += " UNIQUE";
  out.up.push_back(fmt::format("ALTER TABLE {} ADD COLUMN {}", *table_q, def));
  out.down.push_back(fmt::format("ALTER TABLE {} DROP COLUMN {}", *table_q, *name_q));
  return {};
}

}  // namespace

async::Task<Result<std::optional<std::vector<LiveColumn>>, VantorError>> live_columns(RawTarget target,
                                                                                      std::string table) {
  if (target.dialect == Dialect::Sqlite) {
    auto task = sqlite_columns(std::move(target), std::move(table));
    co_return co_await std::move(task);
  }
  const bool pg = target.dialect == Dialect::Postgres;
  // The PostgreSQL text has two placeholders for the table name, one in the key subquery and one
  // in the outer query; the MySQL text has one.
  std::vector<Value> params = pg ? std::vector<Value>{Value(table), Value(table)} : std::vector<Value>{Value(table)};
  auto rows_task = run(target, std::string(pg ? kPgColumns : kMySqlColumns), std::move(params));
  VERIDED_CO_TRY(rows, co_await std::move(rows_task));
  // The catalogue has one row per column, so no rows is read as no table. Views are listed there
  // too and count as existing, unlike on SQLite.
  if (rows->empty()) co_return std::nullopt;
  std::vector<LiveColumn> out;
  for (const auto& row : *rows) {
    LiveColumn c{text_of(row, "column_name"), upper(text_of(row, "data_type")), catalogue_nullable(row), false};
    if (pg) {
      auto is_pk = integer_of(row, "is_pk");
      c.primary_key = is_pk && *is_pk > 0;
    } else {
      c.primary_key = text_of(row, "column_key") == "PRI";
    }
    out.push_back(std::move(c));
  }
  co_return out;
}

// Queries the tables one after another; the first failure ends the whole comparison and no partial
// diff is returned.
async::Task<Result<SchemaDiff, VantorError>> compute_diff(RawTarget target, std::vector<ModelDefinition> models) {
  SchemaDiff diff;
  for (const auto& m : models) diff.native[m.table] = m.pg_type_mode == model::PgTypeMode::Native;
  for (const auto& m : models) {
    auto live_task = live_columns(target, m.table);
    VERIDED_CO_TRY(live, co_await std::move(live_task));
    // A missing table is listed once and its fields are skipped, because CREATE TABLE brings them;
    // listing them as new columns too would add each one twice.
    if (!*live) {
      diff.new_tables.push_back(m.table);
      continue;
    }
    // The native mode matters on PostgreSQL alone, while the map filled above records it whatever
    // the dialect. generate_statements therefore combines it with the dialect again.
    const bool native = target.dialect == Dialect::Postgres && m.pg_type_mode == model::PgTypeMode::Native;
    for (const auto& f : m.fields) {
      const LiveColumn* column = nullptr;
      for (const auto& c : **live)
        if (c.name == f.name) {
          column = &c;
          break;
        }
      // Names are matched exactly, case included, so a live "Email" does not satisfy a field
      // "email".
      if (column == nullptr) {
        diff.new_columns.push_back(NewColumn{m.table, f});
        continue;
      }
      const std::string_view declared = f.field_type.sql_type(target.dialect, native);
      // A column is modified only if all three tests fail. On native PostgreSQL the first one
      // matches a declared TIMESTAMPTZ with a live TIMESTAMP WITH TIME ZONE; the other two accept
      // the forms MySQL and MariaDB report for types they store differently.
      if (!types_equivalent(column->data_type, declared) &&
          !is_mysql_storage_of(target.dialect, column->data_type, declared) &&
          !is_mysql_text_key(target.dialect, m, f, column->data_type))
        diff.modified_columns.push_back(
            ModifiedColumn{m.table, column->name, column->data_type, column->nullable, column->primary_key, f});
    }
  }
  co_return diff;
}

Result<MigrationStatements, VantorError> generate_statements(const SchemaDiff& diff, Dialect dialect,
                                                             const std::vector<ModelDefinition>& models) {
  MigrationStatements out;
  // Tables come out in the order of the diff, which is the order of the models and is not sorted
  // by reference. PostgreSQL wants a referenced table to exist first, so a model has to follow
  // those it refers to. A table without a model in the list is passed over.
  for (const auto& table : diff.new_tables)
    if (const ModelDefinition* m = model_for_table(models, table))
      if (auto made = create_table(*m, dialect, out); !made) return unexpected(std::move(made.error()));
  for (const auto& column : diff.new_columns) {
    // A table without an entry in the map is taken as not native.
    auto it = diff.native.find(column.table);
    const bool native = dialect == Dialect::Postgres && it != diff.native.end() && it->second;
    if (auto added = add_column(column, dialect, native, out); !added) return unexpected(std::move(added.error()));
  }
  return out;
}

// The aliases are the short names of PostgreSQL types, whose catalogue reports the long form. A
// length is part of the text, so "char(36)" and "char" differ here, which is why
// is_mysql_storage_of cuts it off first.
bool types_equivalent(std::string_view a, std::string_view b) {
  auto normal = [](std::string_view t) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!t.empty() && ws(t.front())) t.remove_prefix(1);
    while (!t.empty() && ws(t.back())) t.remove_suffix(1);
    std::string s = lower(t);
    if (s == "int8") return std::string("bigint");
    if (s == "bool") return std::string("boolean");
    if (s == "float8") return std::string("double precision");
    if (s == "timestamp") return std::string("timestamp without time zone");
    if (s == "timestamptz") return std::string("timestamp with time zone");
    return s;
  };
  return normal(a) == normal(b);
}

std::string describe_diff(const SchemaDiff& diff) {
  std::vector<std::string> parts;
  if (!diff.new_tables.empty()) parts.push_back(fmt::format("{} new table(s)", diff.new_tables.size()));
  if (!diff.new_columns.empty()) parts.push_back(fmt::format("{} new column(s)", diff.new_columns.size()));
  if (!diff.modified_columns.empty())
    parts.push_back(fmt::format("{} modified column(s)", diff.modified_columns.size()));
  if (parts.empty()) return "no changes";
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// Order counts, and the line feed after each statement keeps boundaries in the digest: "a" and "b"
// hash as "a\nb\n", the single "ab" as "ab\n".
std::string checksum_statements(const std::vector<std::string>& statements) {
  std::string all;
  for (const auto& s : statements) all += s + "\n";
  return core::sha256_hex(all);
}

std::string generate_version(const SchemaDiff& diff, const core::UtcTime& now) {
  const std::chrono::year_month_day ymd(now.date);
  // Second 45296 of the day gives 45296 / 3600 = 12, 45296 / 60 % 60 = 34 and 45296 % 60 = 56,
  // written as 123456. The zero-padded fields make versions sort as text in time order.
  const std::uint32_t s = now.second_of_day;
  std::vector<std::string> parts;
  // A new table "users" and a new column "age" on "orders" give the slug
  // create_users_and_add_age_orders.
  for (const auto& t : diff.new_tables) parts.push_back("create_" + t);
  for (const auto& c : diff.new_columns) parts.push_back(fmt::format("add_{}_{}", c.field.name, c.table));
  std::string slug;
  for (const auto& p : parts) slug += (slug.empty() ? "" : "_and_") + p;
  // Reached when the diff is empty or holds modified columns only, which add nothing to the slug.
  if (slug.empty()) slug = "schema_change";
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}_{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), s / 3600, s / 60 % 60,
                     s % 60, slug);
}

}  // namespace verided::vantor::migration
