// The Python classes of message transport: `OrchMessageTransport` (a shared handle to the
// outbox, shared with governance hooks), `OrchTransportEnvelope` (an envelope taken out of
// it) and `OrchTransportPayload` (a typed payload made by its static factories).
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock; the
// outbox locks on its own and envelopes leave it before Python objects are made.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/monitor/message_transport.hpp"

namespace verided::py::orchestration {

struct PyOrchMessageTransport {
  std::shared_ptr<::verided::pellix::agents::MessageTransport> transport;
};

struct PyOrchTransportEnvelope {
  ::verided::pellix::agents::TransportEnvelope envelope;
};

struct PyOrchTransportPayload {
  ::verided::pellix::agents::TransportPayload payload;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchMessageTransport);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchTransportEnvelope);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchTransportPayload);
