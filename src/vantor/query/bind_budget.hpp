// The bind budget of one statement: how many bound values a dialect's server accepts in
// one statement, and how many rows of a multi-row statement fit in it. Pure; any thread.
#pragma once

#include <cstddef>

#include "vantor/dialect.hpp"

namespace verided::vantor::query {

// PostgreSQL's and MySQL's 65535 (a 16-bit count in their protocols), SQLite's default
// variable limit of 32766.
std::size_t bind_limit(Dialect dialect);

// The rows of `binds_per_row` values each that one statement may carry: at most
// `max_rows`, within the dialect's bind limit, and at least one.
std::size_t rows_per_statement(Dialect dialect, std::size_t binds_per_row, std::size_t max_rows);

}  // namespace verided::vantor::query
