// The module-level functions that the frame itself provides: the metrics registry, the
// governance-required posture and the fixed name lists and capability answers. Each
// getter returns the function's persistent method record (built on first use), which
// the registration step of its area adds to the module; null with an error pending when
// the record cannot be built. Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <span>

#include "bindings/python/frame/registration.hpp"

namespace verided::py::frame_functions {

PyMethodDef* observability_init_global();
PyMethodDef* observability_render_prometheus();
PyMethodDef* is_governance_required();
PyMethodDef* set_governance_required();
PyMethodDef* clear_governance_required_override();
PyMethodDef* rag_provenance_model_names();
PyMethodDef* a2a_protocol_version();
PyMethodDef* derives_from_edge_fields();
PyMethodDef* align_backend_available();
PyMethodDef* rag_metric_names();

// What the module adds of these: the two metrics functions and the three governance
// functions.
std::span<const Provided> observability_entries();
std::span<const Provided> governance_entries();

}  // namespace verided::py::frame_functions
