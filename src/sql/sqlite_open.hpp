// Opens one SQLite connection as SqliteConnectOptions say (read-only, create when missing,
// in memory, shared or private cache), for the stores that talk to SQLite directly: they
// then honour a URL's query options as the driver's pool does. Any thread; the handle it
// gives is used by one thread at a time.
#pragma once

#include "core/result.hpp"
#include "sql/connect_options.hpp"
#include "sql/error.hpp"
#include "sql/sqlite_handle.hpp"

namespace verided::sql {

// The connection, with extended result codes, the options' busy time-out and foreign keys
// on. A file that cannot be opened is a Database error whose text names the file.
Result<SqliteDb, SqlError> open_sqlite(const SqliteConnectOptions& options);

}  // namespace verided::sql
