// Vantor: raw SQL in its five forms, the two streaming reads and the two ways of beginning
// a transaction.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/row_stream.hpp"
#include "bindings/python/vantor/vantor.hpp"
#include "bindings/python/vantor/vantor_transaction.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/connection/transaction.hpp"

namespace verided::py::vantor {

namespace connection = verided::vantor::connection;

namespace {

// One raw-SQL form through the blocking-call pattern: the values bound, then `operation`
// (target, sql, values) run by the calling thread itself (a statement needs only the pools).
template <class Operation>
PyRef run_raw(const PyVantor& self, std::string sql, const std::optional<ListRef>& params, Operation operation,
              std::string_view label) {
  // Binding reads Python objects, so it comes before the engine call. A value that cannot be bound
  // ends the method here, with the exception set and no SQL sent.
  auto values = bind_values(params);
  if (!values) return raised(std::move(values.error()));
  // One expression runs the operation and converts its outcome: to_py receives the expected and
  // makes either the result object or the raised error. This lets forms with different result
  // types, such as rows and an affected count, share the template.
  return to_py(call_on_calling_thread(self.runtime,
                                      operation(self.engine->raw_target(), std::move(sql), std::move(*values)), label));
}

// A `_blocking` form: the framework's own blocking operation, called directly with the
// interpreter lock released. It runs the statement without the caller clearance.
template <class Blocking>
PyRef run_raw_blocking(const PyVantor& self, std::string sql, const std::optional<ListRef>& params, Blocking blocking,
                       std::string_view label) {
  auto values = bind_values(params);
  if (!values) return raised(std::move(values.error()));
  // Access is checked while the interpreter lock is still held, because a refusal has to be raised
  // as a Python exception. The handle then outlives the blocking call that uses its runtime.
  auto handle = self.runtime.access();
  if (!handle) return raised(std::move(handle.error()));
  ContextClearanceScope clearance;
  // The lambda limits how long the interpreter lock is released. GilRelease ends when the lambda
  // returns, so the lock is held again before the code below creates Python objects or raises.
  // Widening that scope would touch Python without the lock.
  Result<connection::Records, connection::BlockingError> rows = [&] {
    GilRelease unlocked;
    return blocking(handle->shared(), self.engine->raw_target(), std::move(sql), std::move(*values));
  }();
  // The rows are wrapped in the same expected type that the other raw forms give to to_py, so they
  // are converted in the same way.
  if (rows) return to_py(std::expected<connection::Records, ErrorValue>(std::move(*rows)));
  // The error is a variant. A framework error is reported under the caller's label; whatever else
  // it holds is reported as an internal fault with its own text and without the label.
  if (const auto* failed = std::get_if<verided::vantor::VantorError>(&rows.error()))
    return raised(engine_failure(label, *failed));
  return raised(internal_fault(connection::blocking_error_text(rows.error())));
}

// Both streaming reads end up here. The key column tells them apart: stream passes none,
// stream_keyset passes the caller's.
PyRef open_stream(const PyVantor& self, std::string sql, const std::optional<ListRef>& params,
                  CountArg<std::uint64_t> batch_size, std::optional<std::string> key_column, std::string_view label) {
  auto values = bind_values(params);
  if (!values) return raised(std::move(values.error()));
  // Clamps before narrowing to 32 bits. A batch size of 5,000,000,000 becomes 4,294,967,295; a
  // bare cast would wrap it to 705,032,704. Zero is passed on unchanged.
  const auto batch = static_cast<std::uint32_t>(std::min<std::uint64_t>(batch_size, std::numeric_limits<std::uint32_t>::max()));
  // The cursor is opened before any Python object exists, so a failure to open is raised by this
  // call and not by the first read. The label here is an operation name such as "stream", not a
  // failure phrase, hence Label::Operation.
  auto opened = call_engine(self.runtime,
                            connection::RowStream::open(self.engine->raw_target(), std::move(sql), std::move(*values),
                                                        batch, std::move(key_column)),
                            label, Label::Operation);
  if (!opened) return raised(std::move(opened.error()));
  // The cursor sits in shared state together with a shared handle to the runtime, so the stream
  // object carries what later reads need and does not refer back to `self`.
  auto state = std::make_shared<RowStreamState>();
  state->cursor = std::make_shared<StreamCursor>(std::move(*opened));
  return PyRef::steal(ToPython<PyRowStream>::convert(PyRowStream{self.runtime.share(), std::move(state)}));
}

}  // namespace

// The raw forms differ only in the framework function they pass on and in the label that opens
// their error text. Binding, waiting and conversion belong to the shared template.
PyRef execute_raw(const PyVantor& self, std::string sql, std::optional<ListRef> params) {
  return run_raw(self, std::move(sql), params, &connection::execute_raw, "SQL execution failed");
}

PyRef execute_raw_params_affected(const PyVantor& self, std::string sql, std::optional<ListRef> params) {
  return run_raw(self, std::move(sql), params, &connection::execute_raw_params_affected, "SQL execution failed");
}

PyRef execute_lightweight(const PyVantor& self, std::string sql, std::optional<ListRef> params) {
  return run_raw(self, std::move(sql), params, &connection::execute_lightweight, "lightweight SQL execution failed");
}

// The blocking forms carry "(blocking)" in their label, so an error message shows which path was
// taken for the same SQL.
PyRef execute_raw_blocking(const PyVantor& self, std::string sql, std::optional<ListRef> params) {
  return run_raw_blocking(self, std::move(sql), params, &connection::execute_raw_blocking,
                          "SQL execution failed (blocking)");
}

PyRef execute_lightweight_blocking(const PyVantor& self, std::string sql, std::optional<ListRef> params) {
  return run_raw_blocking(self, std::move(sql), params, &connection::execute_lightweight_blocking,
                          "lightweight SQL execution failed (blocking)");
}

PyRef stream(const PyVantor& self, std::string sql, std::optional<ListRef> params, CountArg<std::uint64_t> batch_size) {
  return open_stream(self, std::move(sql), params, batch_size, std::nullopt, "stream");
}

// Python callers give key_column straight after the SQL, while open_stream takes it after the
// batch size. The arguments are reordered here.
PyRef stream_keyset(const PyVantor& self, std::string sql, std::string key_column, std::optional<ListRef> params,
                    CountArg<std::uint64_t> batch_size) {
  return open_stream(self, std::move(sql), params, batch_size, std::move(key_column), "stream_keyset");
}

// The runtime that begins the transaction is the one stored in the new object, so later work runs
// where the connection was pinned. It may be moved only after call_engine has finished. A failed
// begin is not checked here: new_transaction_object raises it.
PyRef transaction(const PyVantor& self) {
  GuardedRuntime runtime = transaction_runtime(self.runtime);
  auto begun = call_engine(runtime, connection::begin(*self.engine), "failed to begin transaction");
  return new_transaction_object(std::move(runtime), std::move(begun), self.engine->models().models());
}

// Follows the same path as transaction, with the tenant handed to the framework at the start. It
// is not stored in the Python object, which later asks the transaction itself for it.
PyRef transaction_with_tenant(const PyVantor& self, std::string tenant_id) {
  GuardedRuntime runtime = transaction_runtime(self.runtime);
  auto begun = call_engine(runtime, connection::begin_with_tenant(*self.engine, std::move(tenant_id)),
                           "failed to begin tenant transaction");
  return new_transaction_object(std::move(runtime), std::move(begun), self.engine->models().models());
}

}  // namespace verided::py::vantor
