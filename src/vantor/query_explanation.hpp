// The explanation of a framework operation that was built but not run: its statement and
// its parameters in a readable form. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/value.hpp"

namespace verided::vantor {

struct QueryExplanation {
  std::string sql;
  std::vector<std::string> params;
  std::optional<std::uint64_t> estimated_rows;

  // The statement unchanged, each parameter as `param_text` shows it, one row expected.
  static QueryExplanation single_row(std::string sql, const std::vector<core::Value>& params);
};

// NULL, true/false, decimal, the shortest decimal of a float, 'text' (nothing escaped),
// "<n bytes>", "[n items]", "{n keys}".
std::string param_text(const core::Value& value);

}  // namespace verided::vantor
