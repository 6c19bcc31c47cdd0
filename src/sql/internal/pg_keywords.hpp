// The connection keywords of the linked libpq, the table a PostgreSQL URL's query options
// are read against: a key libpq knows is handed to it, any other is refused. Safe from any
// thread.
#pragma once

#include <span>
#include <string_view>

namespace verided::sql::detail {

// Every keyword libpq's own option table names, read once, in its order.
std::span<const std::string_view> libpq_keywords();

}  // namespace verided::sql::detail
