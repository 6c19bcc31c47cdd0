// The Python classes that record how calling code uses the database: `QueryEngine` with its
// `QueryStats` snapshots, `LeakDetector` with its `LeakRecord`s and the `CheckoutGuard`
// context manager, and the `CacheStats` counter snapshot. They observe nothing by
// themselves: the caller reports each query and each checkout.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock;
// the cores behind them are sharded maps safe from any thread, and a detector is shared
// by reference count with the guards made from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bindings/python/workflow/runtime_config.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "vantor/connection/leak_detector.hpp"
#include "vantor/express/query_engine.hpp"

namespace verided::py::vantor {

struct PyQueryEngine {
  std::unique_ptr<verided::vantor::express::QueryEngine> engine;
  workflow::SecondsDuration threshold;  // as given, for the representation
};

struct PyQueryStats {
  verided::vantor::express::QueryStats stats;
};

struct PyLeakDetector {
  std::shared_ptr<verided::vantor::connection::LeakDetector> detector;
};

struct PyLeakRecord {
  verided::vantor::connection::LeakRecord record;
};

// Checked in exactly once: by `__exit__`, or when the object is released.
struct PyCheckoutGuard {
  PyCheckoutGuard(std::shared_ptr<verided::vantor::connection::LeakDetector> d, std::uint64_t checkout_id)
      : detector(std::move(d)), id(checkout_id) {}
  PyCheckoutGuard(PyCheckoutGuard&& other) noexcept
      : detector(std::move(other.detector)), id(other.id), checked_in(std::exchange(other.checked_in, true)) {}
  PyCheckoutGuard(const PyCheckoutGuard&) = delete;
  ~PyCheckoutGuard() { check_in(); }

  void check_in() {
    if (checked_in || !detector) return;
    detector->checkin(id);
    checked_in = true;
  }

  std::shared_ptr<verided::vantor::connection::LeakDetector> detector;
  std::uint64_t id = 0;
  bool checked_in = false;
};

struct PyCacheStats {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t evictions = 0;
  std::uint64_t entries = 0;
  double hit_rate = 0.0;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyQueryEngine);
VERIDED_PY_CLASS(verided::py::vantor::PyQueryStats);
VERIDED_PY_CLASS(verided::py::vantor::PyLeakDetector);
VERIDED_PY_CLASS(verided::py::vantor::PyLeakRecord);
VERIDED_PY_CLASS(verided::py::vantor::PyCheckoutGuard);
VERIDED_PY_CLASS(verided::py::vantor::PyCacheStats);
