// The two steps of a statement on a Connection, for the result forms of Connection and Pool:
// what may finish on the calling thread, then the rest. A statement that finishes in the first
// step costs its caller no coroutine frame besides the caller's own. Internal to the driver
// layer.
#pragma once

#include <optional>

#include "async/task.hpp"
#include "sql/connection.hpp"
#include "sql/internal/result_forms.hpp"

namespace verided::sql::detail {

struct ConnectionSteps {
  // The statement's result (or why it was refused) when it is over here; nothing when the
  // caller is to await `finish` next with the same query.
  static std::optional<Ran> start(Connection& conn, Query& query);
  static async::Task<Ran> finish(Connection& conn, Query query);
};

}  // namespace verided::sql::detail
