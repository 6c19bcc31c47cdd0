// Vantor: table creation, close, the health and pool reads and the redacted URL.
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/vantor.hpp"
#include "redact/url_mask.hpp"
#include "vantor/connection/ddl_batch.hpp"
#include "vantor/connection/raw_sql.hpp"

namespace verided::py::vantor {

namespace connection = verided::vantor::connection;

namespace {

// Acquires one connection of the pool and gives it straight back; any failure is False.
async::Task<Result<bool, verided::vantor::VantorError>> health_probe(sql::Pool pool) {
  // The pool is a by-value parameter, so the coroutine frame keeps its own handle for as long as
  // it is suspended, whatever happens to the caller's.
  auto acquiring = connection::acquire_connection(std::move(pool));
  auto acquired = co_await std::move(acquiring);
  // A failed acquisition becomes an ordinary false value, not an error of the task. The acquired
  // connection is a local of the frame and is let go when the coroutine ends.
  co_return acquired.has_value();
}

}  // namespace

// Only produces the SQL for one model; nothing is sent to the database. A failure is wrapped under
// the label given, so the caller decides how the message begins.
std::expected<std::vector<std::string>, ErrorValue> table_statements(const verided::vantor::model::ModelDefinition& model,
                                                                    std::string_view label) {
  auto statements = model.engine_table_sql();
  if (!statements) return std::unexpected(engine_failure(label, statements.error()));
  return std::move(*statements);
}

// Runs the statements in order, each as its own engine call, and stops at the first failure. With
// three statements and a failing second, the first has already run and the third is never sent.
// The vector is taken by value because its strings are moved out one by one.
std::expected<void, ErrorValue> run_statements(const PyVantor& self, std::vector<std::string> statements,
                                               std::string_view label) {
  for (std::string& statement : statements) {
    auto ran = call_engine(self.runtime, connection::execute_statement(self.engine->raw_target(), std::move(statement)),
                           label);
    if (!ran) return ran;
  }
  return {};
}

// Returns None on success. On failure the Python exception is set first and an empty PyRef is
// returned, which is how the caller learns that an exception is pending.
PyRef create_tables(const PyVantor& self) {
  // Every model's statements are made before the first one runs.
  std::vector<std::string> statements;
  for (const auto& model : self.engine->models().models()) {
    auto made = table_statements(model, "create table failed");
    if (!made) {
      made.error().raise();
      return PyRef();
    }
    // Appending keeps the models in registry order and each model's statements in their own order,
    // and run_statements then follows that order.
    statements.insert(statements.end(), std::make_move_iterator(made->begin()), std::make_move_iterator(made->end()));
  }
  if (auto ran = run_statements(self, std::move(statements), "create table failed"); !ran) {
    ran.error().raise();
    return PyRef();
  }
  return PyRef::borrow(Py_None);
}

PyRef close(const PyVantor& self) {
  // The handle stays in scope until the function returns, so it covers the whole wait for the
  // engine's close below.
  auto handle = self.runtime.access();
  if (!handle) {
    handle.error().raise();
    return PyRef();
  }
  block_on_with_caller_clearance(**handle, self.engine->close());
  return PyRef::borrow(Py_None);
}

// Two different failures both give False: a call that could not be run, and a probe that got no
// connection. The error itself is dropped, so this method raises nothing for them and the label
// does not reach the caller.
bool health_check(const PyVantor& self) {
  auto healthy = call_engine(self.runtime, health_probe(self.engine->primary_pool()), "health check");
  return healthy && *healthy;
}

// Asks the pool only whether it has been closed and makes no engine call. It can therefore be True
// while health_check, which tries to get a connection, is False.
bool is_connected(const PyVantor& self) { return !self.engine->primary_pool().is_closed(); }

PyRef pool_status(const PyVantor& self) {
  // Size and idle count are read by two separate calls, so under load they may belong to slightly
  // different moments. Do not rely on them adding up exactly.
  const sql::Pool& pool = self.engine->primary_pool();
  core::ValueMap status;
  status["pool_size"] = core::Value(static_cast<std::int64_t>(pool.size()));
  status["idle"] = core::Value(static_cast<std::int64_t>(pool.num_idle()));
  return value_map_to_py_dict(status);
}

std::string database_url_redacted(const PyVantor& self) {
  // The configured URL passes through the masker before it becomes a Python string; the raw text
  // is not returned.
  return redact::url_mask::mask_urls_in_text(self.engine->config().database_url);
}

}  // namespace verided::py::vantor
