// The module-level functions of the process-global metrics registry: installing it and
// rendering it in Prometheus text.
// Each getter returns the function's persistent method record, built on first use, or null
// with an error pending when it cannot be built. Requires the interpreter lock.
#pragma once

#include <Python.h>

namespace verided::py::metrics_registry {

PyMethodDef* observability_init_global();
PyMethodDef* observability_render_prometheus();

}  // namespace verided::py::metrics_registry
