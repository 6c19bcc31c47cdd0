/*
 * Reads a named column of a driver row into a C++ type; the accessors differ only in the type they
 * pass to one shared template.
 */
#include "infra/sql/internal/sql_row_columns.hpp"

namespace verided::infra {

namespace {

// `T` decides what NULL does: a std::optional comes back empty, a plain type fails.
template <class T>
Result<T, std::string> read(const sql::Row& row, std::string_view column) {
  auto value = row.get<T>(sql::ColumnRef(column));
  // Only the error's display text goes on, so callers don't depend on the driver's error type.
  if (!value) return unexpected(value.error().display_text());
  return std::move(*value);
}

}  // namespace

Result<std::string, std::string> SqlRowColumns::text(std::string_view column) const {
  return read<std::string>(row_, column);
}

Result<std::optional<std::string>, std::string> SqlRowColumns::optional_text(std::string_view column) const {
  return read<std::optional<std::string>>(row_, column);
}

Result<std::int64_t, std::string> SqlRowColumns::int64(std::string_view column) const {
  return read<std::int64_t>(row_, column);
}

Result<std::optional<std::int64_t>, std::string> SqlRowColumns::optional_int64(std::string_view column) const {
  return read<std::optional<std::int64_t>>(row_, column);
}

Result<std::int32_t, std::string> SqlRowColumns::int32(std::string_view column) const {
  return read<std::int32_t>(row_, column);
}

}  // namespace verided::infra
