// Handler resolution for streaming runs: the two ready-made handlers hand over their
// native handler, any other Python object is wrapped so that a run on a native thread can
// call its `on_start`, `on_token`, `on_end` and `on_error` methods.
//
// Thread safety: `resolve_stream_handler` requires the interpreter lock; the wrapper's
// callbacks take it themselves, one callback at a time, from any thread.
#pragma once

#include <memory>

#include <Python.h>
#include "pellix/agents/streaming/stream_handler.hpp"

namespace verided::py::pellix {

// The native handler standing for `object` (not None).
std::shared_ptr<::verided::pellix::agents::streaming::StreamHandler> resolve_stream_handler(PyObject* object);

}  // namespace verided::py::pellix
