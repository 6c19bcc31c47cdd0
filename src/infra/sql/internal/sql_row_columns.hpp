// SqlRowColumns: a driver row of the SQL layer seen through RowColumns, so that the record
// decoders read SQL rows by column name. A column that is missing, NULL where a value is
// required, or of an unusable type fails with the driver's own error text. Borrows the row;
// used from one thread at a time.
#pragma once

#include "infra/stores/row_columns.hpp"
#include "sql/row.hpp"

namespace verided::infra {

class SqlRowColumns final : public RowColumns {
 public:
  explicit SqlRowColumns(const sql::Row& row) : row_(row) {}

  Result<std::string, std::string> text(std::string_view column) const override;
  Result<std::optional<std::string>, std::string> optional_text(std::string_view column) const override;
  Result<std::int64_t, std::string> int64(std::string_view column) const override;
  Result<std::optional<std::int64_t>, std::string> optional_int64(std::string_view column) const override;
  Result<std::int32_t, std::string> int32(std::string_view column) const override;

 private:
  const sql::Row& row_;
};

}  // namespace verided::infra
