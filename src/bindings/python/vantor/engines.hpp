// The engine classes beside `Vantor`: `LazyVantor`, which holds a configuration and
// connects on its first `get()`; `VantorEngine`, a connected engine with a query-statistics
// engine and optional validation and classification components, and its fluent
// `VantorEngineBuilder` (each setter replaces one setting and returns the builder, whose
// `build` makes an engine on a runtime of its own); and `PoolMetrics`, a snapshot of a connection pool.
//
// Each engine object owns its runtime (`GuardedRuntime`); connecting runs on it with the
// interpreter lock released.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock; the
// lazy cell admits one connecting caller at a time, the others wait without the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "vantor/connection/engine.hpp"
#include "vantor/connection/engine_builder.hpp"
#include "vantor/connection/engine_cell.hpp"
#include "vantor/express/query_engine.hpp"

namespace verided::py::vantor {

// `runtime` first, so that it is released last.
struct PyLazyVantor {
  GuardedRuntime runtime;
  std::shared_ptr<verided::vantor::connection::EngineCell> cell;
};

// The built engine keeps its validation layer, classification policy and migration window;
// `queries` tracks statistics with the builder's slow-query threshold.
struct PyVantorEngine {
  GuardedRuntime runtime;
  verided::vantor::connection::BuiltEngine built;
  std::shared_ptr<verided::vantor::express::QueryEngine> queries;
};

// Settings only: nothing connects before `build`. The threshold is kept in milliseconds as
// given, for the representation.
struct PyVantorEngineBuilder {
  verided::vantor::connection::VantorEngineBuilder builder;
  std::uint64_t slow_query_threshold_ms = 1000;
};

struct PyPoolMetrics {
  verided::vantor::connection::PoolMetrics metrics;
};

struct PyVantor;
// `Vantor.pool_metrics`: the latest snapshot of the engine's pool monitor, or None.
std::optional<PyPoolMetrics> vantor_pool_metrics(const PyVantor& self);

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyLazyVantor);
VERIDED_PY_CLASS(verided::py::vantor::PyVantorEngine);
VERIDED_PY_CLASS(verided::py::vantor::PyVantorEngineBuilder);
VERIDED_PY_CLASS(verided::py::vantor::PyPoolMetrics);
