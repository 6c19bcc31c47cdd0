// The framework errors the engine raises for pool configuration and driver failures.
// VantorError has no PoolConfigError or Database variant yet, so both render as
// configuration errors with the variant's wording; when those variants exist these
// two functions are the only place to change.
#pragma once

#include <string>

#include "redact/driver_error_redact.hpp"
#include "sql/error.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::connection::detail {

inline VantorError pool_config_error(std::string text) {
  return VantorError::Config{"pool configuration error: " + std::move(text)};
}

inline VantorError database_error(const sql::SqlError& error) {
  return VantorError::Config{"database error: " + redact::redact_driver_error(error)};
}

}  // namespace verided::vantor::connection::detail
