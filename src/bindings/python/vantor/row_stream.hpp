// `RowStream`, the Python face of a streaming read: the framework's open stream (which
// holds one connection of the engine's main pool), a buffer of fetched rows that serves
// iteration, and a share of the engine's runtime on which every fetch and the close run.
// Only `Vantor.stream` and `Vantor.stream_keyset` make one.
//
// Iteration reads ahead: once it has taken a batch into its buffer it asks the runtime for
// the next one, which the database reads while Python consumes the buffer. So at most two
// batches are held (the buffer and the batch read ahead); `next_batch` and `close` first
// wait for a read in flight, so the stream's batches keep their order.
//
// Thread safety: every method takes a shared borrow, so several Python threads may use one
// stream; the state's lock serialises them. That lock is never waited for while the
// interpreter lock is held: a thread that finds it taken releases the interpreter lock
// first, so a fetch holding the stream lock while it waits for the interpreter lock
// cannot deadlock with it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "vantor/connection/stream.hpp"

namespace verided::py::vantor {

// The framework stream and the batch read ahead, shared with the task that reads it so that
// neither goes away under the task. Holds no Python object, so any thread may release it.
struct StreamCursor {
  explicit StreamCursor(verided::vantor::connection::RowStream s) : stream(std::move(s)) {}

  verided::vantor::connection::RowStream stream;
  std::mutex mu;
  std::condition_variable done;
  bool reading = false;  // a read-ahead task is running
  std::optional<Result<std::optional<verided::vantor::connection::RecordTable>, verided::vantor::VantorError>> ahead;
};

struct RowStreamState {
  std::mutex mu;
  // The batch iteration hands out, from row `next` on; released once used up.
  verided::vantor::connection::RecordTable buffer;
  std::size_t next = 0;
  // The strs of the buffer's keys (borrowed from `dicts`), found once it is taken.
  std::vector<PyObject*> keys;
  // The open stream, until close.
  std::shared_ptr<StreamCursor> cursor;
  bool exhausted = false;
  // The column names' str objects, made once for the rows iteration hands out. The state
  // belongs to its Python object alone, so it is released under the interpreter lock.
  RowDictMaker dicts;
};

struct PyRowStream {
  GuardedRuntime runtime;
  std::shared_ptr<RowStreamState> state;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyRowStream);
