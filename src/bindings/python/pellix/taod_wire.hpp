// The values behind the Python classes `TaodResultWire` and `CallerEventWire`: one run
// result summary, one caller event, each held by value and never changed. Their JSON and
// dict forms are the executor's own writer and reader; these classes only convert.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agent/run_records.hpp"
#include "pellix/executor/caller_event.hpp"

namespace verided::py::pellix {

struct PyTaodResultWire {
  ::verided::pellix::agent::TaodResultWire record;
};

struct PyCallerEventWire {
  ::verided::pellix::executor::CallerEventWire event;
};

// The records' compact JSON texts and the event's type tag, shared by every Python face of
// the two records so they write one form.
std::string taod_result_json(const ::verided::pellix::agent::TaodResultWire& record);
std::string caller_event_json(const ::verided::pellix::executor::CallerEventWire& event);
std::string caller_event_type(const ::verided::pellix::executor::CallerEventWire& event);

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyTaodResultWire);
VERIDED_PY_CLASS(verided::py::pellix::PyCallerEventWire);
