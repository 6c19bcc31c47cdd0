// SQLite database URLs, read one way by every component that takes one. The file a URL names
// (sqlite_url_file), and the one rewrite every durable store applies to a database URL before
// it connects: a SQLite file URL without ":memory:" or an explicit "mode=" gets "mode=rwc"
// (read-write, create when missing), joined with "&" when the URL already has a query, else
// "?". Any other URL is returned unchanged. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace verided::sql {

// Whether the URL begins "sqlite:" in any letter case: the one test of the scheme every
// reader of a store URL shares, so "SQLITE:" picks the same store on every road.
bool is_sqlite_url(std::string_view url);

// The file name of a URL beginning "sqlite:" (in any letter case); none for another URL.
// "sqlite:" and then one "//" are dropped, and the query, from the first "?", is not part of
// the name. A name that still begins with "//" (four slashes or more after "sqlite:") is the
// absolute path it spells, read with one leading slash, as SQLAlchemy and Django read it.
// The name is percent-decoded. So "sqlite:x.db" and "sqlite://x.db" give "x.db",
// "sqlite:///var/x.db" and "sqlite:////var/x.db" give "/var/x.db", "sqlite::memory:" gives
// ":memory:" and "sqlite:///:memory:" gives "/:memory:" (a file).
std::optional<std::string> sqlite_url_file(std::string_view url);

std::string prepare_sqlite_url(std::string url);

}  // namespace verided::sql
