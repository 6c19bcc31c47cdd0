// The one rewrite every durable store applies to a database URL before it connects: a
// SQLite file URL without ":memory:" or an explicit "mode=" gets "mode=rwc" (read-write,
// create when missing), joined with "&" when the URL already has a query, else "?". Any
// other URL is returned unchanged. Pure; any thread.
#pragma once

#include <string>

namespace verided::sql {

std::string prepare_sqlite_url(std::string url);

}  // namespace verided::sql
