/*
 * Reads typed values out of result rows and sorts column types into a common set of names and
 * kinds. A typed read first resolves the column, by index or by name, to a position, then deals
 * with NULL, and then converts the cell according to the requested type and what the column says
 * about itself. Failures on that path come back as SqlError values, while direct cell access
 * throws. Column typing takes one of three routes: by declared type for dynamic columns, by OID
 * where there is one, and by type name otherwise.
 */
#include "sql/row.hpp"

#include <limits>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::sql {

namespace {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
  using inner = T;
};

// The last branch is a catch-all: a newly supported type would be reported as "bytes" in error
// messages until it gets a branch of its own.
template <class T>
constexpr std::string_view type_label() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, double>) return "f64";
  else if constexpr (std::is_same_v<T, std::string>) return "text";
  else return "bytes";
}

// An index prints as a bare number and a name goes through string_debug, so an error tells which
// way the column was asked for.
std::string column_debug(const ColumnRef& ref) {
  if (auto* i = std::get_if<std::size_t>(&ref.value())) return std::to_string(*i);
  return core::text_forms::string_debug(std::get<std::string_view>(ref.value()));
}

template <class T>
SqlError mismatch(const ColumnRef& ref, const Column& col) {
  // Asking for an i32 from a BIGINT column, for example, ends in "requested type `i32` is not
  // compatible with SQL type `BIGINT`".
  return SqlError::column_decode(
      column_debug(ref), fmt::format("mismatched types; requested type `{}` is not compatible "
                                     "with SQL type `{}`",
                                     type_label<T>(), col.type_name));
}

// Reads a non-null cell as T.
template <class T>
Result<T, SqlError> read(const Cell& cell, const Column& col, const ColumnRef& ref) {
  if constexpr (std::is_same_v<T, bool>) {
    if (auto* b = std::get_if<bool>(&cell)) return *b;
    // MySQL's BOOLEAN is TINYINT(1); SQLite has no boolean type.
    if (auto* i = std::get_if<std::int64_t>(&cell); i && (col.dynamic || col.int_bits == 8))
      return *i != 0;
    return unexpected(mismatch<T>(ref, col));
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    auto* i = std::get_if<std::int64_t>(&cell);
    // For typed columns the declared width decides, not the value: a 5 in a 64-bit column is
    // refused as i32, so a query does not start failing only once its values grow.
    if (!i || (!col.dynamic && col.int_bits > 32)) return unexpected(mismatch<T>(ref, col));
    // A dynamic column passes the width test whatever it holds, so its value is checked here
    // before the cast: 2147483647 is read, 2147483648 is an error.
    if (*i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max())
      return unexpected(SqlError::column_decode(
          column_debug(ref), fmt::format("value {} is out of range for `i32`", *i)));
    return static_cast<std::int32_t>(*i);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    // Integer cells are held as 64 bits, so a column of any width can be read this way.
    if (auto* i = std::get_if<std::int64_t>(&cell)) return *i;
    return unexpected(mismatch<T>(ref, col));
  } else if constexpr (std::is_same_v<T, double>) {
    // No conversion from integers: a dynamic column holding the integer 3 is a mismatch when read
    // as f64.
    if (auto* d = std::get_if<double>(&cell)) return *d;
    return unexpected(mismatch<T>(ref, col));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (auto* s = std::get_if<std::string>(&cell)) return *s;
    return unexpected(mismatch<T>(ref, col));
  } else {
    if (auto* b = std::get_if<Bytes>(&cell)) return *b;
    // Text may be read as its raw bytes, but not the reverse: a bytes cell read as a string is a
    // mismatch.
    if (auto* s = std::get_if<std::string>(&cell)) return Bytes(s->begin(), s->end());
    return unexpected(mismatch<T>(ref, col));
  }
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// SQLite's affinity rules, applied to a declared type (already upper case), with BOOLEAN
// and the two float spellings kept apart as the other backends report them.
std::string_view sqlite_type_name(std::string_view decl) {
  // The order of these tests matters, since a declaration can match several. The first two are
  // exact matches; the rest look for a part anywhere, so "VARCHAR(20)" is TEXT, "CHARINT" is
  // INTEGER because INT is tried before CHAR, and "DECIMAL(10,2)" matches nothing and ends as
  // NUMERIC.
  if (decl == "NULL") return "NULL";
  if (decl == "BOOLEAN" || decl == "BOOL") return "BOOLEAN";
  if (contains(decl, "INT")) return "INTEGER";
  if (contains(decl, "CHAR") || contains(decl, "CLOB") || contains(decl, "TEXT")) return "TEXT";
  // A column with no declared type, such as an expression, counts as BLOB.
  if (decl.empty() || contains(decl, "BLOB")) return "BLOB";
  if (contains(decl, "DOUB")) return "DOUBLE";
  if (contains(decl, "REAL") || contains(decl, "FLOA")) return "REAL";
  return "NUMERIC";
}

struct NameMapping {
  std::string_view backend;
  std::string_view normalised;
};

// PostgreSQL's and MySQL's names; they do not overlap in meaning where they coincide.
constexpr NameMapping kServerTypeNames[] = {
    {"BOOL", "BOOLEAN"},   {"BOOLEAN", "BOOLEAN"}, {"INT2", "SMALLINT"},   {"TINYINT", "SMALLINT"},
    {"SMALLINT", "SMALLINT"}, {"YEAR", "SMALLINT"}, {"INT4", "INTEGER"},   {"INT", "INTEGER"},
    {"MEDIUMINT", "INTEGER"}, {"INT8", "BIGINT"},   {"OID", "BIGINT"},     {"BIGINT", "BIGINT"},
    {"FLOAT4", "REAL"},    {"FLOAT", "REAL"},      {"FLOAT8", "DOUBLE"},   {"DOUBLE", "DOUBLE"},
    {"NUMERIC", "NUMERIC"}, {"DECIMAL", "NUMERIC"}, {"TEXT", "TEXT"},      {"VARCHAR", "TEXT"},
    {"BPCHAR", "TEXT"},    {"CHAR", "TEXT"},       {"NAME", "TEXT"},       {"ENUM", "TEXT"},
    {"SET", "TEXT"},       {"BYTEA", "BLOB"},      {"BLOB", "BLOB"},       {"VARBINARY", "BLOB"},
    {"BINARY", "BLOB"},    {"NULL", "NULL"},
};

}  // namespace

// Server names are matched whole and case-sensitively. A name outside the table is returned as it
// came, so callers must expect more than the normalised set, and the result then views the
// column's own type_name.
std::string_view normalised_type_name(const Column& column) {
  if (column.dynamic) return sqlite_type_name(column.type_name);
  for (const auto& m : kServerTypeNames)
    if (m.backend == column.type_name) return m.normalised;
  return column.type_name;
}

namespace {

// An OID not listed is Unsupported, whereas mysql_kind treats an unknown name as Text.
ColumnKind postgres_kind(std::uint32_t oid) {
  switch (oid) {
    case 16: return ColumnKind::Bool;
    case 17: return ColumnKind::Blob;
    case 19:    // name
    case 25:    // text
    case 705:   // unknown (an untyped literal)
    case 1042:  // bpchar
    case 1043: return ColumnKind::Text;
    case 20: return ColumnKind::BigInt;
    case 21: return ColumnKind::SmallInt;
    case 23: return ColumnKind::Integer;
    case 700: return ColumnKind::Real;
    case 701: return ColumnKind::Double;
    case 2278: return ColumnKind::Null;  // void
    default: return ColumnKind::Unsupported;
  }
}

ColumnKind mysql_kind(std::string_view name) {
  if (name == "NULL") return ColumnKind::Null;
  // Integer types of every width, BOOLEAN included, share one kind.
  if (name == "BOOLEAN" || name == "TINYINT" || name == "SMALLINT" || name == "MEDIUMINT" || name == "INT" ||
      name == "BIGINT" || name == "YEAR")
    return ColumnKind::BigInt;
  if (name == "FLOAT") return ColumnKind::Real;
  if (name == "DOUBLE") return ColumnKind::Double;
  if (name == "BLOB" || name == "VARBINARY" || name == "BINARY" || name == "BIT" || name == "GEOMETRY")
    return ColumnKind::Blob;
  return ColumnKind::Text;
}

// Expects a name from sqlite_type_name, not the raw declaration. NUMERIC has no test here and
// falls through to Text.
ColumnKind sqlite_kind(std::string_view normalised) {
  if (normalised == "NULL") return ColumnKind::Null;
  if (normalised == "BOOLEAN") return ColumnKind::Bool;
  if (normalised == "INTEGER") return ColumnKind::BigInt;
  if (normalised == "REAL" || normalised == "DOUBLE") return ColumnKind::Double;
  if (normalised == "BLOB") return ColumnKind::Blob;
  return ColumnKind::Text;
}

}  // namespace

// The dynamic flag is tested first, then a non-zero OID selects the PostgreSQL table. A column
// with neither is taken by its MySQL name.
ColumnKind column_kind(const Column& column) {
  if (column.dynamic) return sqlite_kind(normalised_type_name(column));
  if (column.type_oid != 0) return postgres_kind(column.type_oid);
  return mysql_kind(column.type_name);
}

// The size is taken in the initialiser list, before the body moves the cells away. The pointer is
// taken from the block after that move, so the block's vector must not be resized while a row
// points into it.
Row::Row(std::shared_ptr<const Columns> columns, std::vector<Cell> cells) : size_(cells.size()) {
  block_ = detail::BlockRef(new detail::RowBlock{std::move(columns), std::move(cells)});
  cells_ = block_->cells.data();
}

// Unlike index_of, this throws on a bad index; in a row of 3 cells, index 3 is already out of
// range.
const Cell& Row::cell(std::size_t index) const {
  // The text std::vector::at gives, which the cells were once read through.
  if (index >= size_)
    throw std::out_of_range(
        fmt::format("vector::_M_range_check: __n (which is {}) >= this->size() (which is {})", index, size_));
  return cells_[index];
}

// Copies just this row's cells into a new block; the column descriptions are passed on as they
// are.
Row Row::detached() const { return Row(block_->columns, std::vector<Cell>(cells_, cells_ + size_)); }

Result<std::size_t, SqlError> Row::index_of(ColumnRef column) const {
  if (auto* i = std::get_if<std::size_t>(&column.value())) {
    if (*i >= size_) return unexpected(SqlError::column_index_out_of_bounds(*i, size_));
    return *i;
  }
  std::string_view name = std::get<std::string_view>(column.value());
  const Columns& columns = *block_->columns;
  // Names are compared exactly, and the first match wins: if a join yields two columns called
  // "id", the second can be reached only by index. The position found is not checked against
  // size_, so a row needs a cell for each column.
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == name) return i;
  return unexpected(SqlError::column_not_found(std::string(name)));
}

Result<bool, SqlError> Row::is_null(ColumnRef column) const {
  auto idx = index_of(column);
  if (!idx) return unexpected(idx.error());
  return std::holds_alternative<Null>(cells_[*idx]);
}

// The order is column lookup, NULL, then type, so a failed lookup is reported whatever T is.
template <class T>
Result<T, SqlError> Row::get(ColumnRef column) const {
  auto idx = index_of(column);
  if (!idx) return unexpected(idx.error());
  const Cell& cell = cells_[*idx];
  const Column& col = (*block_->columns)[*idx];
  if constexpr (is_optional<T>::value) {
    using Inner = typename is_optional<T>::inner;
    // NULL is settled before the type is looked at, so a NULL in a text column gives an empty
    // optional<bool>, while a non-null text there is a mismatch.
    if (std::holds_alternative<Null>(cell)) return T{};
    auto v = read<Inner>(cell, col, column);
    if (!v) return unexpected(v.error());
    return T(std::move(*v));
  } else {
    // A NULL is an error for a plain type, so it cannot be mistaken for 0, false or an empty
    // string.
    if (std::holds_alternative<Null>(cell))
      return unexpected(SqlError::column_decode(
          column_debug(column),
          fmt::format("unexpected null; try reading it as an optional `{}`", type_label<T>())));
    return read<T>(cell, col, column);
  }
}

// The body of get lives in this source file, so other sources can link only to the types
// instantiated here. A new type needs a line here, one for its optional, and branches in read and
// type_label.
template Result<bool, SqlError> Row::get<bool>(ColumnRef) const;
template Result<std::int32_t, SqlError> Row::get<std::int32_t>(ColumnRef) const;
template Result<std::int64_t, SqlError> Row::get<std::int64_t>(ColumnRef) const;
template Result<double, SqlError> Row::get<double>(ColumnRef) const;
template Result<std::string, SqlError> Row::get<std::string>(ColumnRef) const;
template Result<Bytes, SqlError> Row::get<Bytes>(ColumnRef) const;
template Result<std::optional<bool>, SqlError> Row::get<std::optional<bool>>(ColumnRef) const;
template Result<std::optional<std::int32_t>, SqlError> Row::get<std::optional<std::int32_t>>(ColumnRef) const;
template Result<std::optional<std::int64_t>, SqlError> Row::get<std::optional<std::int64_t>>(ColumnRef) const;
template Result<std::optional<double>, SqlError> Row::get<std::optional<double>>(ColumnRef) const;
template Result<std::optional<std::string>, SqlError> Row::get<std::optional<std::string>>(ColumnRef) const;
template Result<std::optional<Bytes>, SqlError> Row::get<std::optional<Bytes>>(ColumnRef) const;

}  // namespace verided::sql
