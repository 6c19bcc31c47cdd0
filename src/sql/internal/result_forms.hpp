// The forms a statement's result is given in (rows affected, all rows, the first row, ...),
// shared by Connection and Pool so that each form is one step after the statement instead
// of a coroutine of its own. Internal to the driver layer.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "sql/error.hpp"
#include "sql/query.hpp"
#include "sql/row.hpp"

namespace verided::sql::detail {

using Ran = Result<QueryResult, SqlError>;

inline Result<ExecResult, SqlError> as_exec(Ran&& ran) {
  if (!ran) return unexpected(std::move(ran.error()));
  return ExecResult{ran->rows_affected};
}

inline Result<std::uint64_t, SqlError> as_rows_affected(Ran&& ran) {
  if (!ran) return unexpected(std::move(ran.error()));
  return ran->rows_affected;
}

inline Result<std::vector<Row>, SqlError> as_all_rows(Ran&& ran) {
  if (!ran) return unexpected(std::move(ran.error()));
  return std::move(ran->rows);
}

// The first of a result's rows, no longer keeping the others alive.
inline Row first_of(std::vector<Row>& rows) {
  if (rows.size() == 1) return std::move(rows.front());
  return rows.front().detached();
}

inline Result<std::optional<Row>, SqlError> as_optional_row(Ran&& ran) {
  if (!ran) return unexpected(std::move(ran.error()));
  if (ran->rows.empty()) return std::optional<Row>{};
  return std::optional<Row>(first_of(ran->rows));
}

inline Result<Row, SqlError> as_one_row(Ran&& ran) {
  if (!ran) return unexpected(std::move(ran.error()));
  if (ran->rows.empty()) return unexpected(SqlError::row_not_found());
  return first_of(ran->rows);
}

inline Ran as_result(Ran&& ran) { return std::move(ran); }

}  // namespace verided::sql::detail
