// `RowStream`, the Python face of a streaming read: the framework's open stream (which
// holds one connection of the engine's main pool), a buffer of fetched rows that serves
// iteration, and a share of the engine's runtime on which every fetch and the close run.
// Only `Vantor.stream` and `Vantor.stream_keyset` make one.
//
// Thread safety: every method takes a shared borrow, so several Python threads may use one
// stream; the state's lock serialises them. That lock is never waited for while the
// interpreter lock is held: a thread that finds it taken releases the interpreter lock
// first, so a fetch holding the stream lock while it waits for the interpreter lock
// cannot deadlock with it.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "vantor/connection/stream.hpp"

namespace verided::py::vantor_db {

struct RowStreamState {
  std::mutex mu;
  // Rows fetched by iteration and not yet handed out; at most one batch.
  std::deque<vantor::connection::Record> buffer;
  // The open stream, until close.
  std::optional<vantor::connection::RowStream> stream;
  bool exhausted = false;
};

struct PyRowStream {
  GuardedRuntime runtime;
  std::shared_ptr<RowStreamState> state;
};

}  // namespace verided::py::vantor_db

VERIDED_PY_CLASS(verided::py::vantor_db::PyRowStream);
