// The bodies of the provenance area's Python functions, on native handles: each converts
// its arguments, runs one provenance operation to completion through the blocking entry (the
// interpreter lock released, on the given runtime), and turns the outcome into Python
// objects or the area's exception with its fixed message prefix. provenance_functions.hpp
// binds them to the `Vantor` and `VantorExpress` objects.
//
// Call with the interpreter lock held.
#pragma once

#include <Python.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "async/runtime.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/vantor/caller_clearance.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "vantor/connection/engine.hpp"
#include "vantor/express/express.hpp"
#include "bindings/python/rag_provenance/derives_from_edge.hpp"
#include "vantor/rag_provenance/sweeps.hpp"

namespace verided::py::rag_provenance {

using ExpressPtr = std::shared_ptr<verided::vantor::express::VantorExpress>;
using EnginePtr = std::shared_ptr<verided::vantor::connection::Engine>;
using PyResult = std::expected<PyRef, ErrorValue>;

// The blocking entry of every provenance operation: the one place the area reaches the
// runtime's bridge, with the calling context's clearance, as every database call has it.
template <class T>
T blocking_entry(async::Runtime& runtime, async::Task<T> task) {
  return vantor::block_on_with_caller_clearance(runtime, std::move(task));
}

// The first exception a resolver raised during one operation, kept to be raised unchanged
// once the operation is over. Shared between the calling thread and the operation.
class ResolverErrorSlot {
 public:
  ResolverErrorSlot() = default;
  ~ResolverErrorSlot();  // drops a kept exception (takes the lock when it must)
  ResolverErrorSlot(const ResolverErrorSlot&) = delete;
  ResolverErrorSlot& operator=(const ResolverErrorSlot&) = delete;

  // Takes the pending Python exception unless one is kept already. REQUIRES: the lock.
  void keep_pending();
  // Restores the kept exception as the pending one; false when none was kept.
  // REQUIRES: the lock.
  bool restore();

 private:
  std::mutex mu_;
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// ValueError "resolver must be callable(anchor: str) -> bool" unless `resolver` is callable.
std::expected<void, ErrorValue> check_resolver(PyObject* resolver);
// The per-anchor predicate handed to the orphaned-anchor selection: takes the lock for one
// call of `resolver` with the anchor text; False means orphaned. A raise, or a result that
// is not a bool, keeps the anchor and records the error in the slot (the first one wins).
// `resolver` must outlive the operation.
verided::vantor::rag_provenance::Resolver call_resolver(PyObject* resolver, std::shared_ptr<ResolverErrorSlot> slot);

PyResult persist_derives_from_edge(async::Runtime& runtime, ExpressPtr express, const PyDerivesFromEdge& edge,
                                   std::string tenant_id);
// The edges whose `artifact` (forward) or `endpoint` (reverse) is the anchor, as a list of
// DerivesFromEdge objects.
PyResult provenance_of(async::Runtime& runtime, ExpressPtr express, std::string artifact, std::string tenant_id);
PyResult derived_from_endpoint(async::Runtime& runtime, ExpressPtr express, std::string endpoint,
                               std::string tenant_id);
PyResult register_models_on_engine(async::Runtime& runtime, EnginePtr engine, bool auto_migrate);
PyResult register_models_on_express(async::Runtime& runtime, ExpressPtr express, bool auto_migrate);
PyResult drain_artifact_activation_events(async::Runtime& runtime, EnginePtr engine, std::string tenant_id,
                                          std::string directory);
PyResult sweep_unbacked_anchors(async::Runtime& runtime, ExpressPtr express, std::string tenant_id);
PyResult sweep_orphaned_chunks(async::Runtime& runtime, ExpressPtr express, std::string tenant_id, PyObject* resolver);
PyResult compute_source_coverage(async::Runtime& runtime, ExpressPtr express, std::string tenant_id,
                                 std::string source_id, std::string scope_label);
PyResult compute_corpus_coverage(async::Runtime& runtime, ExpressPtr express, std::string tenant_id,
                                 std::string scope_label, PyObject* resolver);
PyResult render_corpus_coverage(async::Runtime& runtime, ExpressPtr express, std::string tenant_id,
                                std::string scope_label, PyObject* resolver);
PyResult aggregate_index_activation_overlap(async::Runtime& runtime, ExpressPtr express, std::string tenant_id,
                                            std::uint64_t threshold);
PyResult aggregate_artifact_activation_overlap(async::Runtime& runtime, ExpressPtr express, std::string tenant_id,
                                               std::uint64_t threshold);
PyResult render_activation_report(async::Runtime& runtime, ExpressPtr express, std::string tenant_id,
                                  std::string scope_label, std::uint64_t threshold);

}  // namespace verided::py::rag_provenance
