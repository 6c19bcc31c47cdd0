/*
 * Runs the provenance operations for Python and converts what they return. An operation's task
 * goes through `run`, whose result has two layers: a native exception caught on the way, then the
 * operation's own error. Both are checked before a value is converted to dicts, lists or edge
 * objects. Operations that take a Python resolver also share a `ResolverErrorSlot` with the
 * callback, and that slot is read first once the task is over. The two render operations produce
 * JSON text natively and parse it into Python objects.
 */
#include "bindings/python/rag_provenance/provenance_calls.hpp"

#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "vantor/rag_provenance/activation_render.hpp"
#include "vantor/rag_provenance/coverage_render.hpp"
#include "vantor/rag_provenance/drain.hpp"
#include "vantor/migration/manager.hpp"
#include "vantor/rag_provenance/model.hpp"

namespace verided::py::rag_provenance {

namespace rp = verided::vantor::rag_provenance;

namespace {

// ---- Python objects ----

PyRef str_of(std::string_view text) {
  // The length is passed explicitly, so the view needs no terminator and embedded zero bytes
  // survive. Text that is not valid UTF-8 gives a null reference with a Python error pending.
  return PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}
PyRef count_of(std::uint64_t n) { return PyRef::steal(PyLong_FromUnsignedLongLong(n)); }
PyRef bool_of(bool b) { return PyRef::steal(PyBool_FromLong(b ? 1 : 0)); }
// A missing value becomes None, which keeps "no figure" distinct from a real 0.0.
PyRef optional_float_of(std::optional<double> x) {
  return x ? PyRef::steal(PyFloat_FromDouble(*x)) : PyRef::borrow(Py_None);
}

// Converts the items in order into a list of the same length; an empty vector gives an empty list.
// The first item that fails to convert ends the work with a null reference and leaves its Python
// error pending for `converted`.
template <class T, class F>
PyRef list_of(const std::vector<T>& items, F convert) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyRef item = convert(items[i]);
    // Dropping the half-filled list is fine here: slots not yet set are null, and list
    // deallocation skips them.
    if (!item) return PyRef();
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());  // steals the item
  }
  return list;
}

PyRef anchor_dict(const rp::AccountabilityAnchor& a) {
  return DictBuilder()
      .add("id", str_of(a.id))
      .add("anchor", str_of(a.anchor))
      .add("chunk_refs", list_of(a.chunk_refs, [](const std::string& r) { return str_of(r); }))
      .add("origin", str_of(verided::vantor::anchor_origin_text(a.origin)))
      .finish();
}

PyRef anchors_list(const std::vector<rp::AccountabilityAnchor>& anchors) { return list_of(anchors, anchor_dict); }

// `coverage`, `has_data` and `has_gaps` are computed by the native object during conversion, while
// the counts are stored fields. `coverage` is None when the native call has no value to give.
PyRef source_coverage_dict(const rp::SourceCoverage& s) {
  return DictBuilder()
      .add("source_id", str_of(s.source_id))
      .add("scope_label", str_of(s.scope_label))
      .add("coverage", optional_float_of(s.coverage()))
      .add("covered_span_count", count_of(s.covered_span_count))
      .add("boilerplate_span_count", count_of(s.boilerplate_span_count))
      .add("has_data", bool_of(s.has_data()))
      .add("has_gaps", bool_of(s.has_gaps()))
      .add("uncovered_spans", list_of(s.uncovered,
                                      [](const rp::SourceRef& r) {
                                        return DictBuilder()
                                            .add("source_id", str_of(r.source_id))
                                            .add("locator", str_of(r.locator))
                                            .add("span", value_to_py(r.span))
                                            .finish();
                                      }))
      .finish();
}

// The orphaned and unbacked anchors sit in a nested "accountability" dict, apart from the
// per-source figures, and both use the same anchor layout as the two sweeps.
PyRef corpus_coverage_dict(const rp::CorpusCoverage& c) {
  return DictBuilder()
      .add("scope_label", str_of(c.scope_label))
      .add("sources", list_of(c.sources, source_coverage_dict))
      .add("accountability", DictBuilder()
                                 .add("orphaned", anchors_list(c.orphaned))
                                 .add("unbacked", anchors_list(c.unbacked))
                                 .add("is_clean", bool_of(c.is_clean()))
                                 .finish())
      .finish();
}

PyRef overlap_row_dict(const rp::OverlapRow& row) {
  return DictBuilder()
      .add("key", str_of(row.key))
      .add("distinct_agent_count", count_of(row.distinct_agent_count))
      .add("bucket", str_of(rp::overlap_bucket_text(row.bucket)))
      .finish();
}

PyRef drain_outcome_dict(const rp::DrainOutcome& o) {
  return DictBuilder()
      .add("inserted", count_of(o.inserted))
      .add("skipped_duplicates", count_of(o.skipped_duplicates))
      .add("files_processed", count_of(o.files_processed))
      .add("errored", count_of(o.errored))
      .finish();
}

// A null object means a Python call failed and left its exception pending; this moves that
// exception into the error result. Conversions therefore only need to return null on failure.
PyResult converted(PyRef object) {
  if (!object) return std::unexpected(pending_error());
  return object;
}

// Label and text are joined with a colon: "activation render failed" and "timeout" give
// RuntimeError "activation render failed: timeout".
ErrorValue failed(std::string_view label, const std::string& text) {
  return runtime_error(fmt::format("{}: {}", label, text));
}

// Runs the task through the blocking entry. A native exception out of it (back under the
// lock) is raised as the binding boundary raises it: an operational failure its own type,
// any other an internal fault.
template <class T>
std::expected<T, ErrorValue> run(async::Runtime& runtime, async::Task<T> task) {
  try {
    return blocking_entry(runtime, std::move(task));
  } catch (...) {
    // Has to be called inside the handler, since it works on the exception being handled. It
    // leaves a Python error pending, which the next line collects.
    raise_current_cpp_exception();
    return std::unexpected(pending_error());
  }
}

// The outcome of an operation that called a resolver: the resolver's first exception,
// raised unchanged, wins over everything else.
template <class T, class F>
PyResult after_resolver(ResolverErrorSlot& slot, std::expected<Result<T, verided::vantor::VantorError>, ErrorValue> outcome,
                        std::string_view label, F convert) {
  if (slot.restore()) return std::unexpected(pending_error());
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!*outcome) return std::unexpected(failed(label, outcome->error().to_string()));
  return converted(convert(**outcome));
}

// Unwraps the outcome of an operation without a resolver: the outer error is already a Python
// exception and passes through unchanged, the inner one gets the label, and a value goes to
// `convert`.
template <class T, class F>
PyResult finish(std::expected<Result<T, verided::vantor::VantorError>, ErrorValue> outcome, std::string_view label, F convert) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!*outcome) return std::unexpected(failed(label, outcome->error().to_string()));
  return converted(convert(**outcome));
}

// Shared by both lookup directions, which differ only in the column matched and the error prefix.
// It does not use `finish` because edge operations have their own error type, which can become a
// ValueError.
PyResult edges(async::Runtime& runtime, ExpressPtr express, std::string column, std::string value,
               std::string tenant_id, std::string_view context) {
  auto outcome = run(runtime, rp::query_edges(std::move(express), std::move(column), std::move(value), std::move(tenant_id)));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!*outcome) return std::unexpected(edge_error_to_pyerr(context, outcome->error()));
  // Each edge is copied into its own wrapper, so the Python objects stay valid after the outcome
  // is gone.
  return converted(list_of(**outcome, [](const rp::DerivesFromEdge& e) { return PyRef::steal(ToPython<PyDerivesFromEdge>::convert(PyDerivesFromEdge{e})); }));
}

// Shared by the two activation aggregates, which differ in model, key column and label. The views
// are copied into strings so that the task receives its own text.
PyResult overlap(async::Runtime& runtime, ExpressPtr express, std::string tenant_id, std::string_view model,
                 std::string_view column, std::uint64_t threshold, std::string_view label) {
  auto outcome = run(runtime, rp::aggregate_activation_overlap(std::move(express), std::move(tenant_id),
                                                               std::string(model), std::string(column), threshold));
  return finish(std::move(outcome), label, [](const auto& rows) { return list_of(rows, overlap_row_dict); });
}

}  // namespace

// ---- resolver ----

ResolverErrorSlot::~ResolverErrorSlot() {
  // An empty slot returns without taking the interpreter lock. A filled one needs it to drop
  // references, because the last owner may be the callback's copy, released on a thread that does
  // not hold the lock. `mu_` is not needed: no other owner is left by then.
  if (!type_ && !value_ && !traceback_) return;
  GilAcquire lock;
  Py_XDECREF(type_);
  Py_XDECREF(value_);
  Py_XDECREF(traceback_);
}

void ResolverErrorSlot::keep_pending() {
  PyObject *type, *value, *traceback;
  // Fetching clears the pending exception and hands over its references, so each path below must
  // either store them or drop them.
  PyErr_Fetch(&type, &value, &traceback);
  std::lock_guard guard(mu_);
  // `type_` marks the slot as taken. If one anchor raises KeyError and a later one TypeError, the
  // KeyError stays and the TypeError is dropped here.
  if (type_ || !type) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return;
  }
  type_ = type;
  value_ = value;
  traceback_ = traceback;
}

bool ResolverErrorSlot::restore() {
  std::lock_guard guard(mu_);
  if (!type_) return false;
  // PyErr_Restore takes over the references, so the fields are emptied in the same step; otherwise
  // the destructor would drop them again. A second call finds the slot empty and returns false.
  PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr), std::exchange(traceback_, nullptr));
  return true;
}

// Callers run this before creating the task, so a bad resolver is refused before the operation
// starts.
std::expected<void, ErrorValue> check_resolver(PyObject* resolver) {
  if (PyCallable_Check(resolver)) return {};
  return std::unexpected(value_error("resolver must be callable(anchor: str) -> bool"));
}

// The callback holds `resolver` as a plain pointer without a reference of its own, but shares
// ownership of the slot.
rp::Resolver call_resolver(PyObject* resolver, std::shared_ptr<ResolverErrorSlot> slot) {
  return [resolver, slot = std::move(slot)](std::string_view anchor) {
    // The calling thread gives up the interpreter lock while it blocks, so the callback must take
    // it. Declared first, it is released last, after `text` and `answer` have dropped their
    // references.
    GilAcquire lock;
    PyRef text = str_of(anchor);
    // If the anchor cannot become a Python string, the call is skipped and the conversion error
    // takes the same path as a raise.
    PyRef answer = text ? PyRef::steal(PyObject_CallFunctionObjArgs(resolver, text.get(), nullptr)) : PyRef();
    // Truthiness is not accepted: a resolver that forgets its return statement yields None, which
    // would otherwise count as False and mark the anchor orphaned.
    if (answer && !PyBool_Check(answer.get())) {
      raise_type_mismatch(answer.get(), "bool");
      // Clearing the answer sends the type mismatch into the failure branch below.
      answer = PyRef();
    }
    if (!answer) {
      slot->keep_pending();
      return false;
    }
    // The sense is inverted: the resolver says whether the anchor resolves, the predicate whether
    // it is orphaned. False from Python returns true here, True returns false. Comparing pointers
    // is enough because Python has a single False object.
    return answer.get() == Py_False;
  };
}

// ---- the operations ----

PyResult persist_derives_from_edge(async::Runtime& runtime, ExpressPtr express, const PyDerivesFromEdge& edge,
                                   std::string tenant_id) {
  // The edge is passed without a move, since the Python object still owns it.
  auto outcome = run(runtime, rp::persist_edge(std::move(express), edge.edge, std::move(tenant_id)));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!*outcome) return std::unexpected(edge_error_to_pyerr("persist derives_from edge failed", outcome->error()));
  return PyRef::borrow(Py_None);
}

PyResult provenance_of(async::Runtime& runtime, ExpressPtr express, std::string artifact, std::string tenant_id) {
  return edges(runtime, std::move(express), "artifact", std::move(artifact), std::move(tenant_id),
               "provenance_of query failed");
}

PyResult derived_from_endpoint(async::Runtime& runtime, ExpressPtr express, std::string endpoint,
                               std::string tenant_id) {
  return edges(runtime, std::move(express), "endpoint", std::move(endpoint), std::move(tenant_id),
               "derived_from_endpoint query failed");
}

// Registers the models first, then, if asked, generates a migration and applies it. Nothing here
// undoes an earlier step, so the models stay registered when a later one fails.
PyResult register_models_on_engine(async::Runtime& runtime, EnginePtr engine, bool auto_migrate) {
  if (auto ok = rp::register_rag_models(*engine); !ok)
    return std::unexpected(failed("rag_provenance model registration failed", ok.error().to_string()));
  // Without `auto_migrate` the work ends at registration and no tables are created.
  if (!auto_migrate) return PyRef::borrow(Py_None);
  // `engine` is not moved, because the apply step below still needs its target.
  auto generated = run(runtime, rp::generate_rag_migration(engine));
  if (!generated) return std::unexpected(std::move(generated.error()));
  if (!*generated)
    return std::unexpected(failed("rag_provenance migration generation failed", generated->error().to_string()));
  auto applied = run(runtime, verided::vantor::migration::apply(engine->raw_target(), std::move(**generated)));
  if (!applied) return std::unexpected(std::move(applied.error()));
  if (!*applied) return std::unexpected(failed("rag_provenance table create failed", applied->error().to_string()));
  return PyRef::borrow(Py_None);
}

// Same contract as the engine variant, but the tables come from the express object's own
// `create_tables` instead of a generated migration.
PyResult register_models_on_express(async::Runtime& runtime, ExpressPtr express, bool auto_migrate) {
  if (auto ok = rp::register_on_express(*express); !ok)
    return std::unexpected(failed("rag_provenance model registration failed", ok.error().to_string()));
  if (!auto_migrate) return PyRef::borrow(Py_None);
  // The `express` parameter keeps the object alive until the blocking run has returned.
  auto created = run(runtime, express->create_tables());
  if (!created) return std::unexpected(std::move(created.error()));
  if (!*created) return std::unexpected(failed("rag_provenance table create failed", created->error().to_string()));
  return PyRef::borrow(Py_None);
}

PyResult drain_artifact_activation_events(async::Runtime& runtime, EnginePtr engine, std::string tenant_id,
                                          std::string directory) {
  auto outcome =
      run(runtime, rp::drain_artifact_activation_events(std::move(engine), std::move(tenant_id), std::move(directory)));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!*outcome) return std::unexpected(failed("artifact activation drain failed", outcome->error().to_string()));
  // A nonzero `errored` count is part of a normal result and raises nothing, so callers must look
  // at it themselves.
  return converted(drain_outcome_dict(**outcome));
}

PyResult sweep_unbacked_anchors(async::Runtime& runtime, ExpressPtr express, std::string tenant_id) {
  auto outcome = run(runtime, rp::sweep_unbacked_anchors(std::move(express), std::move(tenant_id)));
  return finish(std::move(outcome), "unbacked-anchor sweep failed", anchors_list);
}

PyResult sweep_orphaned_chunks(async::Runtime& runtime, ExpressPtr express, std::string tenant_id, PyObject* resolver) {
  if (auto ok = check_resolver(resolver); !ok) return std::unexpected(std::move(ok.error()));
  // The slot has two owners: the callback, which fills it during the run, and this function, which
  // reads it afterwards.
  auto slot = std::make_shared<ResolverErrorSlot>();
  auto outcome =
      run(runtime, rp::sweep_orphaned_chunks(std::move(express), std::move(tenant_id), call_resolver(resolver, slot)));
  return after_resolver(*slot, std::move(outcome), "orphaned-chunk sweep failed", anchors_list);
}

PyResult compute_source_coverage(async::Runtime& runtime, ExpressPtr express, std::string tenant_id,
                                 std::string source_id, std::string scope_label) {
  auto outcome = run(runtime, rp::compute_source_coverage(std::move(express), std::move(tenant_id), std::move(source_id),
                                                          std::move(scope_label)));
  return finish(std::move(outcome), "source-coverage query failed", source_coverage_dict);
}

PyResult compute_corpus_coverage(async::Runtime& runtime, ExpressPtr express, std::string tenant_id,
                                 std::string scope_label, PyObject* resolver) {
  if (auto ok = check_resolver(resolver); !ok) return std::unexpected(std::move(ok.error()));
  auto slot = std::make_shared<ResolverErrorSlot>();
  auto outcome = run(runtime, rp::compute_corpus_coverage(std::move(express), std::move(tenant_id),
                                                          std::move(scope_label), call_resolver(resolver, slot)));
  // The slot can be read here because `run` has already waited for the operation to end.
  return after_resolver(*slot, std::move(outcome), "corpus-coverage query failed", corpus_coverage_dict);
}

PyResult render_corpus_coverage(async::Runtime& runtime, ExpressPtr express, std::string tenant_id,
                                std::string scope_label, PyObject* resolver) {
  if (auto ok = check_resolver(resolver); !ok) return std::unexpected(std::move(ok.error()));
  auto slot = std::make_shared<ResolverErrorSlot>();
  auto outcome = run(runtime, rp::render_corpus_coverage(std::move(express), std::move(tenant_id),
                                                         std::move(scope_label), call_resolver(resolver, slot)));
  // The report is written as JSON text and parsed back, so Python gets plain objects laid out as
  // the native renderer defines them. A parse failure surfaces through `converted`.
  return after_resolver(*slot, std::move(outcome), "coverage render failed",
                        [](const rp::AnnotatedCoverageReport& r) { return pycall::json_loads(rp::coverage_report_json(r)); });
}

// Groups by `index_key`, where the artifact variant below uses `artifact_id`; the column has to
// belong to the event model passed beside it.
PyResult aggregate_index_activation_overlap(async::Runtime& runtime, ExpressPtr express, std::string tenant_id,
                                            std::uint64_t threshold) {
  return overlap(runtime, std::move(express), std::move(tenant_id), rp::kRagIndexActivationEvent, "index_key",
                 threshold, "index-activation aggregate failed");
}

PyResult aggregate_artifact_activation_overlap(async::Runtime& runtime, ExpressPtr express, std::string tenant_id,
                                               std::uint64_t threshold) {
  return overlap(runtime, std::move(express), std::move(tenant_id), rp::kArtifactActivationEvent, "artifact_id",
                 threshold, "artifact-activation aggregate failed");
}

// Takes the same JSON route as the coverage report, but no resolver is involved, so `finish` is
// enough.
PyResult render_activation_report(async::Runtime& runtime, ExpressPtr express, std::string tenant_id,
                                  std::string scope_label, std::uint64_t threshold) {
  auto outcome = run(runtime, rp::render_activation_report(std::move(express), std::move(tenant_id),
                                                           std::move(scope_label), threshold));
  return finish(std::move(outcome), "activation render failed",
                [](const rp::ActivationRenderReport& r) { return pycall::json_loads(rp::activation_report_json(r)); });
}

}  // namespace verided::py::rag_provenance
