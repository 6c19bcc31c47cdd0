// The value behind the Python class `CallerEventStream`: the reading end of one streaming
// think-act-observe-decide run. The run and a pump forwarding its events run on the
// runtime the stream keeps alive; the pump feeds a hand-off of at most 256 events, read
// by `__next__` in waits of at most 100 ms with the interpreter lock released. Closing or
// releasing the stream drops what is unread and tells the run at once that its reader is
// gone, so that it starts no further model or tool call.
//
// Thread safety: several Python threads may read one stream; each event goes to exactly
// one of them. The reader lock is taken only with the interpreter lock released.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "async/runtime.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/pellix/stream_pump.hpp"
#include "pellix/executor/caller_event.hpp"
#include "pellix/executor/taod_runner.hpp"

namespace verided::py::pellix {

using CallerEventHandoff = EventHandoff<::verided::pellix::executor::CallerEvent>;

struct CallerEventStreamState {
  std::mutex reader;  // held for one receive of at most 100 ms
  std::shared_ptr<CallerEventHandoff> handoff;
  std::atomic<bool> finished{false};
};

struct PyCallerEventStream {
  std::shared_ptr<::verided::async::Runtime> runtime;
  std::shared_ptr<CallerEventStreamState> state;

  PyCallerEventStream(std::shared_ptr<::verided::async::Runtime> rt, std::shared_ptr<CallerEventStreamState> s)
      : runtime(std::move(rt)), state(std::move(s)) {}
  PyCallerEventStream(PyCallerEventStream&&) = default;
  PyCallerEventStream& operator=(PyCallerEventStream&&) = default;
  // Releasing the object closes the reading end, as `close` does, without waiting.
  ~PyCallerEventStream();
};

// Starts `runner`'s streaming run of `goal` on `runtime` and returns its stream object at
// once (null with the error pending when the object cannot be made; the run then ends at
// its first hand-off).
PyRef start_caller_event_stream(std::shared_ptr<::verided::async::Runtime> runtime,
                                ::verided::pellix::executor::TaodRunner runner, std::string goal);

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyCallerEventStream);
