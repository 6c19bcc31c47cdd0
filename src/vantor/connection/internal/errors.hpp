// The framework errors the engine raises for pool configuration and driver failures.
#pragma once

#include <string>

#include "sql/error.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::connection::detail {

inline VantorError pool_config_error(std::string text) { return VantorError::PoolConfigError{std::move(text)}; }

inline VantorError database_error(sql::SqlError error) { return VantorError::from_driver_error(std::move(error)); }

}  // namespace verided::vantor::connection::detail
