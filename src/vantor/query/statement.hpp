// A built statement: SQL text with `?` placeholders, the values bound to them in text
// order and, for inserts and upserts, one bind hint per value (the typed binder's codes,
// sql_cast_hints::kNoHint for none), which tells the binder what a NULL stands for.
// Builders never see a connection; callers translate the placeholders for the dialect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::query {

struct BuiltStatement {
  std::string sql;
  std::vector<core::Value> values;
  std::vector<std::uint8_t> hints;  // empty, or parallel to values
};

inline VantorError build_error(std::string text) { return VantorError::QueryBuild{std::move(text)}; }

}  // namespace verided::vantor::query
