// Placeholder translation: every statement of the database framework is written with `?`
// as its positional placeholder; PostgreSQL needs `$1`, `$2`, ... instead. `translate`
// rewrites a statement for the engine's dialect just before it reaches the driver, and
// is where PostgreSQL's bind-parameter limit is enforced. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "vantor/dialect.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::placeholder_translation {

// The most bind parameters one PostgreSQL statement can carry.
inline constexpr std::uint64_t kMaxPlaceholders = 65535;

struct PlaceholderLimitExceeded {
  std::uint64_t count = 0;  // the number the offending placeholder would have received
  std::uint64_t max = kMaxPlaceholders;
};

// On PostgreSQL each `?` outside string literals, quoted identifiers, dollar-quoted
// bodies and comments becomes `$n`, numbered from 1; existing `$n` are left alone. Other
// dialects get an unchanged copy. Unbalanced quoting is passed through unchanged.
Result<std::string, PlaceholderLimitExceeded> translate(std::string_view sql, Dialect dialect);

// The statement-level error: QueryBuild "SQL exceeds Postgres `?` placeholder limit ...".
VantorError limit_error(const PlaceholderLimitExceeded& e);

// translate, with the limit failure as that QueryBuild error.
Result<std::string, VantorError> translate_statement(std::string_view sql, Dialect dialect);

// translate_statement on a statement the caller owns: rewritten where the dialect needs
// it, otherwise left as it is without a copy; unchanged on a failure.
Result<void, VantorError> translate_in_place(std::string& sql, Dialect dialect);

}  // namespace verided::vantor::placeholder_translation
