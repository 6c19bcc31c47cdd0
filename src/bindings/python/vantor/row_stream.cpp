// RowStream: batches, row iteration over the buffer, and the close shared by `close` and
// `__exit__`.
#include "bindings/python/vantor/row_stream.hpp"

#include <exception>
#include <utility>

#include "async/runtime.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/engine_call.hpp"

namespace verided::py::vantor {

namespace connection = verided::vantor::connection;

namespace {

constexpr const char kRowStreamDoc[] =
    "A memory-bounded streaming read over a held database connection.\n"
    "\n"
    "Created by ``Vantor.stream`` / ``Vantor.stream_keyset``. Consume it row by row\n"
    "(``for row in stream``), by explicit batches (``next_batch``), or as a context\n"
    "manager for deterministic cleanup. Each row is a ``dict[str, Any]`` with the same\n"
    "value mapping as ``Vantor.execute_raw``.\n"
    "\n"
    "Row iteration reads the next batch while the current one is consumed, so at most two\n"
    "batches are held in memory.";

constexpr const char kNextBatchDoc[] =
    "Fetches the next batch of rows.\n"
    "\n"
    "Returns a list of row dicts while rows remain, then None. After None is returned (or\n"
    "after ``close()``), further calls return None without a database round trip. Mixing\n"
    "``next_batch`` with row iteration is not recommended: each pulls from the underlying\n"
    "cursor independently of the iteration buffer.";

constexpr const char kCloseDoc[] =
    "Closes the stream and releases the connection deterministically.\n"
    "\n"
    "Closing is optional (dropping the stream also returns the connection to the pool) but\n"
    "preferred: on PostgreSQL it finalizes the read snapshot with a clean COMMIT and\n"
    "surfaces any finalization error. A second ``close()`` is a no-op.";

constexpr const char kExitDoc[] =
    "Closes the stream on context-manager exit.\n"
    "\n"
    "Returns False, so any in-flight exception propagates.";

// Reads the next batch into the cursor's read-ahead slot; never throws into the runtime.
async::Task<void> read_ahead(std::shared_ptr<StreamCursor> cursor) {
  Result<std::optional<connection::RecordTable>, verided::vantor::VantorError> batch = std::nullopt;
  try {
    auto reading = cursor->stream.next_table();
    batch = co_await std::move(reading);
  } catch (const std::exception& e) {
    batch = std::unexpected(verided::vantor::VantorError(verided::vantor::VantorError::Config{e.what()}));
  }
  {
    std::lock_guard lock(cursor->mu);
    cursor->ahead = std::move(batch);
    cursor->reading = false;
  }
  // After the lock is let go, so that a waiter woken here does not at once wait for it.
  cursor->done.notify_all();
}

// Starts reading the next batch while the buffer is consumed (state lock held).
void start_read_ahead(const PyRowStream& self) {
  RowStreamState& state = *self.state;
  if (!state.cursor || state.exhausted) return;
  auto handle = self.runtime.access();
  if (!handle) return;  // the batch is then read when it is needed
  {
    std::lock_guard lock(state.cursor->mu);
    if (state.cursor->reading || state.cursor->ahead) return;
    state.cursor->reading = true;
  }
  (*handle)->spawn(read_ahead(state.cursor));
}

// The batch read ahead, once its read has finished (waited for with the interpreter lock
// released), or none when nothing was read ahead.
std::optional<Result<std::optional<connection::RecordTable>, verided::vantor::VantorError>> take_read_ahead(StreamCursor& cursor) {
  std::unique_lock lock(cursor.mu, std::defer_lock);
  {
    GilRelease unlocked;
    lock.lock();
    cursor.done.wait(lock, [&] { return !cursor.reading; });
  }
  return std::exchange(cursor.ahead, std::nullopt);
}

// The next batch (state lock held): the one read ahead, else one read now; rows, or none at
// the end of data, which marks the stream exhausted.
std::expected<std::optional<connection::RecordTable>, ErrorValue> fetch_batch(const PyRowStream& self) {
  RowStreamState& state = *self.state;
  if (!state.cursor) return std::nullopt;
  std::expected<std::optional<connection::RecordTable>, ErrorValue> batch;
  if (auto ahead = take_read_ahead(*state.cursor)) {
    if (*ahead)
      batch = std::move(**ahead);
    else
      batch = std::unexpected(vantor_error_to_pyerr_with_op("stream.next_batch", ahead->error()));
  } else {
    batch = call_engine(self.runtime, state.cursor->stream.next_table(), "stream.next_batch", Label::Operation);
  }
  if (batch && !*batch) state.exhausted = true;
  return batch;
}

// Every row of the table as a dict, in a list.
PyRef row_list(RowDictMaker& dicts, const connection::RecordTable& table) {
  auto keys = dicts.key_objects(table.keys);
  if (!keys) return PyRef();
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(table.rows)));
  if (!list) return PyRef();
  for (std::size_t i = 0; i < table.rows; ++i) {
    PyRef row = dicts.make(*keys, table.row(i));
    if (!row) return PyRef();
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), row.release());  // steals the row
  }
  return list;
}

PyRef next_batch(const PyRowStream& self) {
  auto lock = lock_releasing_gil(self.state->mu);
  auto batch = fetch_batch(self);
  if (!batch) {
    batch.error().raise();
    return PyRef();
  }
  if (!*batch) return PyRef::borrow(Py_None);
  return row_list(self.state->dicts, **batch);
}

// Releases the buffer (state lock held).
void drop_buffer(RowStreamState& state) {
  state.buffer = {};
  state.next = 0;
  state.keys.clear();
}

// Takes the next batch into the empty buffer (state lock held) and starts reading the one
// after; false at the end of data.
std::expected<bool, ErrorValue> refill_buffer(const PyRowStream& self) {
  RowStreamState& state = *self.state;
  auto batch = fetch_batch(self);
  if (!batch) return std::unexpected(std::move(batch.error()));
  if (!*batch) return false;
  state.buffer = std::move(**batch);
  start_read_ahead(self);
  return true;
}

PyRef next_row(const PyRowStream& self) {
  auto lock = lock_releasing_gil(self.state->mu);
  RowStreamState& state = *self.state;
  if (state.next == state.buffer.rows) {
    if (state.exhausted || !state.cursor) return PyRef();
    auto refilled = refill_buffer(self);
    if (!refilled) {
      refilled.error().raise();
      return PyRef();
    }
    if (!*refilled) return PyRef();
  }
  if (state.keys.empty() && !state.buffer.keys.empty()) {
    auto keys = state.dicts.key_objects(state.buffer.keys);
    if (!keys) return PyRef();
    state.keys = std::move(*keys);
  }
  PyRef row = state.dicts.make(state.keys, state.buffer.row(state.next++));
  // A used-up batch goes at once, while the next one is still being read.
  if (state.next == state.buffer.rows) drop_buffer(state);
  return row;
}

std::expected<void, ErrorValue> close_stream(const PyRowStream& self) {
  auto lock = lock_releasing_gil(self.state->mu);
  RowStreamState& state = *self.state;
  drop_buffer(state);
  state.exhausted = true;
  std::shared_ptr<StreamCursor> cursor = std::move(state.cursor);
  state.cursor.reset();
  if (!cursor) return {};
  take_read_ahead(*cursor);  // a batch read ahead is dropped
  // The close reads no data: no caller clearance is installed for it.
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto closed = block_on(**handle, cursor->stream.close());
  if (!closed) return std::unexpected(vantor_error_to_pyerr_with_op("stream.close", closed.error()));
  return {};
}

std::expected<bool, ErrorValue> exit_stream(const PyRowStream& self, PyRef, PyRef, PyRef) {
  if (auto closed = close_stream(self); !closed) return std::unexpected(std::move(closed.error()));
  return false;
}

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

ClassDef<vantor::PyRowStream> PyClass<vantor::PyRowStream>::define() {
  using namespace vantor;
  return ClassDef<PyRowStream>("verided.RowStream", kRowStreamDoc)
      .method<&next_batch>("next_batch", kNextBatchDoc)
      .method<&close_stream>("close", kCloseDoc)
      .method<&exit_stream>("__exit__", kExitDoc,
                            {arg("_exc_type", none), arg("_exc_value", none), arg("_traceback", none)})
      .self_iterable()
      .next<&next_row>();
}

}  // namespace verided::py
