// What the PostgreSQL stores of this component share when they put a driver failure or a
// row limit into their own terms. Pure; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "infra/stores/store_error.hpp"
#include "redact/driver_error_redact.hpp"
#include "sql/error.hpp"

namespace verided::infra {

// "<operation> failed: <driver text>" as a storage error, with credentials masked.
inline StoreError store_failure(std::string_view operation, const sql::SqlError& error) {
  return StoreError::storage(fmt::format("{} failed: {}", operation, redact::redact_driver_error(error)));
}

// A row limit as the BIGINT a statement binds, saturating at its largest value.
inline std::int64_t limit_i64(std::size_t limit) { return core::saturating_narrow<std::int64_t>(limit); }

}  // namespace verided::infra
