// The trust project's module-level functions: the audit report of a project object, the
// migration of an older directory layout, and the conformance run against a directory.
// Each getter returns the function's persistent method record, built on first use, or null
// with an error pending. Requires the interpreter lock; none releases it.
#pragma once

#include <Python.h>

namespace verided::py::dravel {

PyMethodDef* generate_audit_report();
PyMethodDef* migrate_project();
PyMethodDef* run_conformance();

}  // namespace verided::py::dravel
