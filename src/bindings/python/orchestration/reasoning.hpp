// The Python classes of the reasoning trail: `OrchReasoningStore` (the append-only store of
// the orchestration layer's decision records), `OrchTraceEmitter` (appends to one store),
// `OrchReasoningRecord` (a record, as a snapshot) and `OrchDutyType` (the four duties
// expected of an agent).
//
// Thread safety: the PyClass definitions require the interpreter lock; the store guards its
// records itself and no lock is held while Python objects are built.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/governance/reasoning.hpp"

namespace verided::py::orchestration {

struct PyOrchReasoningStore {
  std::shared_ptr<::verided::pellix::agents::governance::ReasoningStore> store;
};

struct PyOrchTraceEmitter {
  std::shared_ptr<::verided::pellix::agents::governance::TraceEmitter> emitter;
};

struct PyOrchReasoningRecord {
  ::verided::pellix::agents::governance::ReasoningRecord record;
};

struct PyOrchDutyType {
  std::size_t ordinal = 0;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchReasoningStore);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchTraceEmitter);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchReasoningRecord);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchDutyType);
