// The values behind the Python classes `StreamEvent`, `StreamHandler`, `TokenCollector`
// and `ChannelStreamHandler`. A StreamEvent holds one callback record by value. The two
// ready-made handlers are thin fronts for the agent layer's native handlers, held shared
// so that a run holding a second handle records into the very object Python reads.
//
// Thread safety: the PyClass definitions require the interpreter lock; the native
// handlers lock for themselves.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/streaming/channel.hpp"
#include "pellix/agents/streaming/collector.hpp"
#include "pellix/agents/streaming/stream_handler.hpp"

namespace verided::py::pellix {

struct PyStreamEvent {
  ::verided::pellix::agents::streaming::StreamEvent event;
};

// The base class of handlers written in Python: no native state.
struct PyStreamHandler {};

struct PyTokenCollector {
  std::shared_ptr<::verided::pellix::agents::streaming::TokenCollector> collector;
};

struct PyChannelStreamHandler {
  std::shared_ptr<::verided::pellix::agents::streaming::ChannelStreamHandler> handler;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyStreamEvent);
VERIDED_PY_CLASS(verided::py::pellix::PyStreamHandler);
VERIDED_PY_CLASS(verided::py::pellix::PyTokenCollector);
VERIDED_PY_CLASS(verided::py::pellix::PyChannelStreamHandler);
