// Row: one result row with its column descriptions, read by column index or name as a
// requested type. Integer reads widen (an INT4 column reads as i64); reading a wider
// integer column as i32 is a type mismatch, except on SQLite whose one integer type is
// read as i32 when the value fits. NULL reads as an absent optional and is an error
// for a non-optional read. Rows are immutable values, safe to read from any thread; the
// rows of one result share one block of cells (a copy of a row shares it too).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "sql/error.hpp"
#include "sql/query.hpp"

namespace verided::sql {

// A cell as the backend delivered it.
using Cell = std::variant<Null, bool, std::int64_t, double, std::string, Bytes>;

struct Column {
  std::string name;
  // The SQL type as the backend names it ("INT4", "TEXT", "BIGINT", "INTEGER", ...).
  std::string type_name;
  // Width of an integer column in bits (8, 16, 32 or 64), or 0 for other types.
  int int_bits = 0;
  // True for SQLite, whose cells carry their own type whatever the column says.
  bool dynamic = false;
  // PostgreSQL's type OID; 0 on the other backends.
  std::uint32_t type_oid = 0;
};

using Columns = std::vector<Column>;

// The column's type under one name whatever the backend: "BOOLEAN", "SMALLINT", "INTEGER",
// "BIGINT", "REAL", "DOUBLE", "NUMERIC", "TEXT", "BLOB" or "NULL" (SQLite columns by the
// affinity of their declared type). A type none of these covers (dates, times, JSON, UUID,
// ...) keeps the backend's own name.
std::string_view normalised_type_name(const Column& column);

// The one kind a column's values are read as by code that takes any result (the database
// framework's raw SQL): PostgreSQL by type OID, MySQL integers as BigInt, FLOAT as Real,
// DOUBLE as Double, texts, JSON, temporal and DECIMAL columns as Text and binary-charset
// columns as Blob; SQLite by the affinity of the declared type. A PostgreSQL type outside
// bool, int2/4/8, float4/8, text, varchar, bpchar, name, bytea and void is Unsupported
// (its values still arrive as text cells; the stores read them so).
enum class ColumnKind { Null, Bool, SmallInt, Integer, BigInt, Real, Double, Text, Blob, Unsupported };
ColumnKind column_kind(const Column& column);

// The largest number of arguments one statement may carry (PostgreSQL's protocol limit,
// applied on every backend; SQLite's own, lower, limit is checked by its connection).
inline constexpr std::size_t kMaxStatementArguments = 65535;

// Names a column: by index or by name.
class ColumnRef {
 public:
  ColumnRef(std::size_t index) : value_(index) {}
  ColumnRef(int index) : value_(static_cast<std::size_t>(index < 0 ? SIZE_MAX : index)) {}
  ColumnRef(std::string_view name) : value_(name) {}
  ColumnRef(const char* name) : value_(std::string_view(name)) {}
  ColumnRef(const std::string& name) : value_(std::string_view(name)) {}
  const std::variant<std::size_t, std::string_view>& value() const { return value_; }

 private:
  std::variant<std::size_t, std::string_view> value_;
};

namespace detail {
class RowSetBuilder;

// The cells of every row of one result, row after row, with their columns. One block per
// result costs one allocation where a vector per row cost one per row.
struct RowBlock {
  std::shared_ptr<const Columns> columns;
  std::vector<Cell> cells;
  // The rows (and any driver's spare) holding the block; it starts held once.
  std::atomic<std::size_t> holders{1};
};

// A counted hold on a block; the last to let go deletes it. The count is the block's own so
// that the driver that fills a block again once it alone holds it (see `sole`) is ordered
// after every former holder by an acquire on the very count they released.
class BlockRef {
 public:
  BlockRef() = default;
  // Takes the one hold a new block starts with.
  explicit BlockRef(RowBlock* adopted) noexcept : block_(adopted) {}
  BlockRef(const BlockRef& other) noexcept : block_(other.block_) {
    if (block_ != nullptr) block_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  BlockRef(BlockRef&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  BlockRef& operator=(BlockRef other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~BlockRef() { reset(); }

  // Lets go of the block: what this holder read of it happens before the next holder that
  // finds itself alone goes on.
  void reset() noexcept {
    if (block_ != nullptr && block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
    block_ = nullptr;
  }
  // Whether no one else holds the block; when so, what every former holder did with it
  // happened before this returns.
  bool sole() const noexcept { return block_ != nullptr && block_->holders.load(std::memory_order_acquire) == 1; }

  RowBlock* get() const noexcept { return block_; }
  RowBlock* operator->() const noexcept { return block_; }
  explicit operator bool() const noexcept { return block_ != nullptr; }

 private:
  RowBlock* block_ = nullptr;
};
}  // namespace detail

class Row {
 public:
  // A row with a block of its own.
  Row(std::shared_ptr<const Columns> columns, std::vector<Cell> cells);

  std::size_t size() const { return size_; }
  const Columns& columns() const { return *block_->columns; }
  // The same columns as the result holds them. A statement the backend keeps prepared gives
  // one such object run after run while its columns stay the same, so callers may key work
  // they derive from the columns by it (holding it keeps its address from naming others).
  const std::shared_ptr<const Columns>& shared_columns() const { return block_->columns; }
  // Throws std::out_of_range past the last cell.
  const Cell& cell(std::size_t index) const;
  // Every cell, in column order.
  std::span<const Cell> cells() const { return {cells_, size_}; }

  // The same row in a block of its own, so that it no longer keeps the other rows of its
  // result alive.
  Row detached() const;

  // The index of a column, or ColumnNotFound / ColumnIndexOutOfBounds.
  Result<std::size_t, SqlError> index_of(ColumnRef column) const;
  Result<bool, SqlError> is_null(ColumnRef column) const;

  // T is one of bool, std::int32_t, std::int64_t, double, std::string, Bytes, or an
  // std::optional of one of them.
  template <class T>
  Result<T, SqlError> get(ColumnRef column) const;

 private:
  friend class detail::RowSetBuilder;
  Row(detail::BlockRef block, std::size_t first, std::size_t size)
      : block_(std::move(block)), cells_(block_->cells.data() + first), size_(size) {}

  detail::BlockRef block_;
  const Cell* cells_ = nullptr;  // this row's first cell in the block
  std::size_t size_ = 0;
};

extern template Result<bool, SqlError> Row::get<bool>(ColumnRef) const;
extern template Result<std::int32_t, SqlError> Row::get<std::int32_t>(ColumnRef) const;
extern template Result<std::int64_t, SqlError> Row::get<std::int64_t>(ColumnRef) const;
extern template Result<double, SqlError> Row::get<double>(ColumnRef) const;
extern template Result<std::string, SqlError> Row::get<std::string>(ColumnRef) const;
extern template Result<Bytes, SqlError> Row::get<Bytes>(ColumnRef) const;
extern template Result<std::optional<bool>, SqlError> Row::get<std::optional<bool>>(ColumnRef) const;
extern template Result<std::optional<std::int32_t>, SqlError>
Row::get<std::optional<std::int32_t>>(ColumnRef) const;
extern template Result<std::optional<std::int64_t>, SqlError>
Row::get<std::optional<std::int64_t>>(ColumnRef) const;
extern template Result<std::optional<double>, SqlError> Row::get<std::optional<double>>(ColumnRef) const;
extern template Result<std::optional<std::string>, SqlError>
Row::get<std::optional<std::string>>(ColumnRef) const;
extern template Result<std::optional<Bytes>, SqlError> Row::get<std::optional<Bytes>>(ColumnRef) const;

// Everything a statement produced: its rows (possibly none) and the rows it changed.
struct QueryResult {
  std::vector<Row> rows;
  std::uint64_t rows_affected = 0;
};

}  // namespace verided::sql
