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
    width_ = columns->size();
    columns_ = std::move(columns);
    cells_.clear();
    cells_.reserve(rows_hint * width_);
    rows_ = 0;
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
      auto block = std::make_shared<const RowBlock>(RowBlock{std::move(columns_), std::move(cells_)});
      out.reserve(out.size() + rows_);
      for (std::size_t r = 0; r + 1 < rows_; ++r) out.push_back(Row(block, r * width_, width_));
      out.push_back(Row(std::move(block), (rows_ - 1) * width_, width_));
    }
    discard();
  }

  // Forgets the rows gathered.
  void discard() {
    columns_.reset();
    cells_ = std::vector<Cell>();
    rows_ = 0;
    width_ = 0;
  }

 private:
  std::shared_ptr<const Columns> columns_;
  std::vector<Cell> cells_;
  std::size_t rows_ = 0;
  std::size_t width_ = 0;
};

}  // namespace verided::sql::detail
