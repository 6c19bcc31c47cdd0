// RowSetBuilder: gathers the cells of a result's rows, row after row, into one block and
// then hands out rows that share it. Internal to the driver layer; used by one task at a
// time.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "sql/row.hpp"

namespace verided::sql::detail {

class RowSetBuilder {
 public:
  // Starts a result whose rows have `columns`; `rows_hint` rows are made room for.
  void start(std::shared_ptr<const Columns> columns, std::size_t rows_hint) {
    spare_ = nullptr;
    reused_.reset();
    begin(std::move(columns), rows_hint);
  }
  // The same, for a statement run again and again: `spare` keeps the block of its last
  // result, which this one fills again (saving its allocations) once no row of it is left;
  // `finish` leaves the new block there when it is small.
  void start(std::shared_ptr<const Columns> columns, std::size_t rows_hint, BlockRef& spare) {
    spare_ = &spare;
    if (spare.sole()) {
      // The last row's owner dropped it, perhaps on another thread: what it read of the
      // block happened before its release of the count, which `sole` acquired.
      reused_ = std::move(spare);
      cells_ = std::move(reused_->cells);
    }
    begin(std::move(columns), rows_hint);
  }
  bool started() const { return columns_ != nullptr; }
  std::size_t width() const { return width_; }

  // The cells of the row being read go here, in column order; `end_row` closes the row.
  std::vector<Cell>& cells() { return cells_; }
  void end_row() { ++rows_; }
  std::size_t rows() const { return rows_; }

  // Appends the rows gathered to `out` and forgets them (and the columns).
  void finish(std::vector<Row>& out) {
    if (rows_ > 0) {
      BlockRef block = filled_block();
      if (spare_ != nullptr && block->cells.size() <= kMaxSpareCells) *spare_ = block;
      out.reserve(out.size() + rows_);
      for (std::size_t r = 0; r + 1 < rows_; ++r) out.push_back(Row(block, r * width_, width_));
      out.push_back(Row(std::move(block), (rows_ - 1) * width_, width_));
    }
    discard();
  }

  // Forgets the rows gathered.
  void discard() {
    if (columns_) columns_.reset();
    if (cells_.capacity() != 0) cells_ = std::vector<Cell>();
    if (reused_) reused_.reset();
    spare_ = nullptr;
    rows_ = 0;
    width_ = 0;
  }

 private:
  // A block kept for reuse holds at most this many cells, not to keep a large result alive.
  static constexpr std::size_t kMaxSpareCells = 4096;

  void begin(std::shared_ptr<const Columns> columns, std::size_t rows_hint) {
    width_ = columns->size();
    columns_ = std::move(columns);
    cells_.clear();
    cells_.reserve(rows_hint * width_);
    rows_ = 0;
  }

  BlockRef filled_block() {
    if (!reused_) return BlockRef(new RowBlock{std::move(columns_), std::move(cells_)});
    reused_->columns = std::move(columns_);
    reused_->cells = std::move(cells_);
    return std::move(reused_);
  }

  std::shared_ptr<const Columns> columns_;
  std::vector<Cell> cells_;
  std::size_t rows_ = 0;
  std::size_t width_ = 0;
  BlockRef* spare_ = nullptr;
  BlockRef reused_;
};

}  // namespace verided::sql::detail
