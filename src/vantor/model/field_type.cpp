/*
 * Turns a field's type into the SQL text of its column and into readable names. A Provenance type
 * wraps another one, and sql_type looks through every wrapper, so a wrapped field is stored just
 * like the type inside. fill_literal does so only for the typed columns of native PostgreSQL and
 * otherwise looks through a single wrapper.
 */
#include "vantor/model/field_type.hpp"

#include <fmt/format.h>

namespace verided::vantor::model {

// The wrapped type is shared and const, so copies of the outer type point to the same object and
// none can change it.
FieldType FieldType::provenance(FieldType inner) {
  FieldType t(Kind::Provenance);
  t.inner_ = std::make_shared<const FieldType>(std::move(inner));
  return t;
}

// The dimensions count in comparison and in debug() but do not reach the column type, which is the
// same for every length.
FieldType FieldType::vector(std::uint32_t dimensions) {
  FieldType t(Kind::Vector);
  t.dimensions_ = dimensions;
  return t;
}

// The reference points to this object or to a type it holds, so it must not outlive this
// FieldType.
const FieldType& FieldType::effective() const {
  const FieldType* t = this;
  while (t->inner_) t = t->inner_.get();
  return *t;
}

std::string FieldType::debug() const {
  switch (kind_) {
    case Kind::Integer: return "Integer";
    case Kind::Float: return "Float";
    case Kind::Text: return "Text";
    case Kind::Boolean: return "Boolean";
    case Kind::Timestamp: return "Timestamp";
    case Kind::Json: return "Json";
    case Kind::Uuid: return "Uuid";
    case Kind::Provenance: return "Provenance(" + unwrap_once().debug() + ")";
    case Kind::Vector: return fmt::format("Vector({})", dimensions_);
    case Kind::Bytes: return "Bytes";
  }
  return "";
}

std::string_view FieldType::sql_type(Dialect dialect, bool native) const {
  const bool pg_native = native && dialect == Dialect::Postgres;
  switch (effective_kind()) {
    // SQLite needs the exact word INTEGER here: only INTEGER PRIMARY KEY makes the column the
    // rowid, which generates keys.
    case Kind::Integer: return dialect == Dialect::Sqlite ? "INTEGER" : "BIGINT";
    case Kind::Float:
      return dialect == Dialect::Sqlite ? "REAL" : dialect == Dialect::Postgres ? "DOUBLE PRECISION" : "DOUBLE";
    case Kind::Text: return "TEXT";
    case Kind::Boolean:
      return dialect == Dialect::Sqlite ? "INTEGER" : dialect == Dialect::Postgres ? "BOOLEAN" : "TINYINT(1)";
    case Kind::Timestamp: return pg_native ? "TIMESTAMPTZ" : dialect == Dialect::MySql ? "DATETIME(6)" : "TEXT";
    case Kind::Json: return pg_native ? "JSONB" : dialect == Dialect::MySql ? "JSON" : "TEXT";
    case Kind::Uuid: return pg_native ? "UUID" : dialect == Dialect::MySql ? "CHAR(36)" : "TEXT";
    case Kind::Vector: return dialect == Dialect::MySql ? "JSON" : "TEXT";
    // Binary columns: a text column would keep PostgreSQL's hex text of the bytes, and
    // MariaDB's refuses bytes that are not UTF-8.
    case Kind::Bytes:
      return dialect == Dialect::Postgres ? "BYTEA" : dialect == Dialect::MySql ? "LONGBLOB" : "BLOB";
    case Kind::Provenance: break;  // never effective
  }
  return "TEXT";
}

std::string_view FieldType::fill_literal(Dialect dialect, bool native) const {
  // Typed columns refuse the empty string that the general table below would give a timestamp or
  // UUID, so they are handled first.
  if (dialect == Dialect::Postgres && native) {
    switch (effective_kind()) {
      case Kind::Timestamp: return "now()";
      case Kind::Json: return "'{}'";
      case Kind::Uuid: return "'00000000-0000-0000-0000-000000000000'";
      default: break;
    }
  }
  // One wrapper only: a doubly wrapped type falls to the Provenance row.
  switch (unwrap_once().kind()) {
    case Kind::Integer:
    case Kind::Float: return "0";
    case Kind::Boolean: return "false";
    case Kind::Json: return "'{}'";
    case Kind::Vector: return "'[]'";
    // PostgreSQL reads X'' as a bit string, so an empty BYTEA is written as ''.
    case Kind::Bytes: return dialect == Dialect::Postgres ? "''" : "X''";
    default: return "''";
  }
}

// Indexed by the enum's number, so the names must keep the order of Kind and a new kind needs its
// name here.
std::string_view kind_name(FieldType::Kind kind) {
  static constexpr std::string_view kNames[] = {"integer", "float", "text",       "boolean", "timestamp",
                                                "json",    "uuid",  "provenance", "vector",  "bytes"};
  return kNames[static_cast<std::size_t>(kind)];
}

// Expects the effective kind; Provenance itself gives false even when it wraps Json.
bool is_native_typed(FieldType::Kind k) {
  return k == FieldType::Kind::Timestamp || k == FieldType::Kind::Json || k == FieldType::Kind::Uuid;
}

}  // namespace verided::vantor::model
