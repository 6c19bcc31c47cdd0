// The module functions list_estimators and estimator_count: the names and the number of
// the estimators built into the ML library, read from its process-wide catalogue.
#pragma once

#include <Python.h>

namespace verided::py::ml {

PyMethodDef* list_estimators_def();
PyMethodDef* estimator_count_def();

}  // namespace verided::py::ml
