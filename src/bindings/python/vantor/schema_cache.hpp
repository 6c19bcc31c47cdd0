// `SchemaCache`, the Python face of the framework's schema cache: table names, and per table
// column and index metadata, read from a connected `Vantor` engine and kept with an optional
// time-to-live. Entries are keyed by the database an engine reaches, so one cache serves
// several engines without mixing their schemas.
//
// Thread safety: the PyClass definition and conversions require the interpreter lock; the
// fetching methods release it while the database is asked, on the cache's own runtime.
#pragma once

#include <optional>

#include "bindings/python/workflow/runtime_config.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "vantor/inspect/schema_cache.hpp"

namespace verided::py::vantor {

// `runtime` first, so that it is released last.
struct PySchemaCache {
  GuardedRuntime runtime;
  verided::vantor::inspect::SchemaCache cache;
  std::optional<workflow::SecondsDuration> ttl;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PySchemaCache);
