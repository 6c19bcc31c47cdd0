// RowColumns: one stored row as the record decoders read it, column by column by name. The
// SQL layer adapts its driver rows to it; a column that is missing or of an unusable type
// fails with the driver's own error text. Implementations are used from one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace verided::infra {

class RowColumns {
 public:
  virtual ~RowColumns() = default;
  virtual Result<std::string, std::string> text(std::string_view column) const = 0;
  // SQL NULL reads as none.
  virtual Result<std::optional<std::string>, std::string> optional_text(std::string_view column) const = 0;
  virtual Result<std::int64_t, std::string> int64(std::string_view column) const = 0;
  virtual Result<std::optional<std::int64_t>, std::string> optional_int64(std::string_view column) const = 0;
  virtual Result<std::int32_t, std::string> int32(std::string_view column) const = 0;
};

}  // namespace verided::infra
