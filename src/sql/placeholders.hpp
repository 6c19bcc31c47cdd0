// Rewrites `$n` placeholders into the anonymous `?` form of drivers that bind by
// position (MySQL), keeping for each `?` the index of the argument it stands for, so
// that a `$n` used twice or out of order binds the right value. What MySQL reads as a
// literal, a quoted name or a comment (text_spans) is copied unchanged. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sql/text_spans.hpp"

namespace verided::sql {

struct PositionalStatement {
  std::string sql;
  // For the k-th `?` of `sql`, the zero-based index of its argument.
  std::vector<std::size_t> order;
};

// `$n` becomes `?`. A statement already written with `?` keeps it, each `?` taking the
// next argument in turn. The text is read as the session reads it (`lexicon`; MySQL's
// default sql_mode unless given).
PositionalStatement to_positional(std::string_view sql);
PositionalStatement to_positional(std::string_view sql, const text_spans::Lexicon& lexicon);

}  // namespace verided::sql
