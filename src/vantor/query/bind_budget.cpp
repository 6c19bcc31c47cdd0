/*
 * Turns a dialect's bind limit into a row count by integer division.
 */
#include "vantor/query/bind_budget.hpp"

#include <algorithm>

namespace verided::vantor::query {

std::size_t bind_limit(Dialect dialect) { return dialect == Dialect::Sqlite ? 32766 : 65535; }

std::size_t rows_per_statement(Dialect dialect, std::size_t binds_per_row, std::size_t max_rows) {
  // Seven binds per row on SQLite fit 32766 / 7 = 4680 rows.
  const std::size_t fit = binds_per_row == 0 ? max_rows : bind_limit(dialect) / binds_per_row;
  return std::max<std::size_t>(1, std::min(fit, max_rows));
}

}  // namespace verided::vantor::query
