// Dialect text pieces that go with binding: the numeric cast of aggregate results and the
// canonical form of PostgreSQL type names. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "vantor/dialect.hpp"

namespace verided::vantor {

namespace query {
// SQLite: the expression unchanged; PostgreSQL "{}::float8" or "{}::bigint"; MySQL
// "CAST({} AS DOUBLE)" or "CAST({} AS SIGNED)".
std::string cast_numeric(Dialect dialect, std::string_view expression, bool floating);
}  // namespace query

namespace pg_types {
// Trimmed, ASCII lower-cased, and the aliases int8, bool, float8, timestamp and
// timestamptz replaced by bigint, boolean, double precision and the two long timestamp names.
std::string canonical_type_name(std::string_view name);
bool same_type_name(std::string_view a, std::string_view b);
}  // namespace pg_types

}  // namespace verided::vantor
