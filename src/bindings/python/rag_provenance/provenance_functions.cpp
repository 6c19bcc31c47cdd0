/*
 * Binds the database-backed provenance operations to Python as plain functions. A small wrapper
 * takes the converted arguments, reaches the object's runtime through on_runtime and hands the
 * engine or express value to the body that does the work; the getters at the end pair each wrapper
 * with its Python name and argument names. Results and failures travel back as a PyResult, and the
 * one check made here is the share test of express registration. Models have to be registered,
 * with their tables present, before the queries, sweeps and reports can be used. Most operations
 * run over express, while engine registration and the drain use the engine.
 */
#include "bindings/python/frame/path_arg.hpp"
#include "bindings/python/rag_provenance/provenance_functions.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/rag_provenance/derives_from_edge.hpp"
#include "bindings/python/rag_provenance/provenance_calls.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/vantor.hpp"
#include "bindings/python/vantor/vantor_express.hpp"

namespace verided::py::rag_provenance {

namespace {

using vantor::PyVantor;
using vantor::PyVantorExpress;

// Runs `body` with the object's runtime, kept alive for the whole call. A runtime already
// taken by the object's release is the frame's internal fault.
template <class Body>
PyResult on_runtime(const GuardedRuntime& runtime, Body body) {
  auto handle = runtime.access();
  // The body has not run at this point, so the wrapper's strings are still unmoved and no
  // operation has been started. The error is passed on as it is.
  if (!handle) return std::unexpected(std::move(handle.error()));
  // The first star opens the expected and the second goes from the handle to the runtime. The
  // reference is good only while `handle` sits in this frame, so a body must finish its work
  // before it returns and must not store the reference.
  return body(**handle);
}

// ---- registration ----

PyResult register_on_engine_object(PyVantor& df) {
  // The two registration wrappers take their object by non-const reference, while the other
  // wrappers take it const: registration is a change to the object, not a query through it.
  return on_runtime(df.runtime, [&](async::Runtime& runtime) {
    // `auto_migrate` is read from the engine's own configuration at the time of the call, so
    // Python has no argument for it. With the flag off the models are registered and creating the
    // tables is left to the caller.
    return register_models_on_engine(runtime, df.engine, df.engine->config().auto_migrate);
  });
}

// Registration changes the express value in place, so nothing else may hold it: a pending
// awaitable call holds a share until its worker ends.
PyResult register_on_express_object(PyVantorExpress& express) {
  // A count of 1 means the object's own share is the only one. With one awaitable call still
  // pending the count is 2 and the caller gets a RuntimeError at once instead of a wait; after
  // that call has dropped its share, registration can be tried again.
  if (express.inner.use_count() != 1)
    return std::unexpected(runtime_error("cannot register rag_provenance models: VantorExpress is already shared"));
  return on_runtime(express.runtime, [&](async::Runtime& runtime) {
    // `express` is captured by reference, so the lambda adds no share of its own and the count
    // tested above still holds when the body starts. A copy of `inner` made on the way here would
    // break that.
    return register_models_on_express(runtime, express.inner, express.inner->engine()->config().auto_migrate);
  });
}

// ---- edges ----

PyResult persist_edge(const PyVantorExpress& express, const PyDerivesFromEdge& edge, std::string tenant_id) {
  // `edge` stays a reference to the caller's object and is not moved from, so the same Python edge
  // can be persisted again or read afterwards. The tenant is a separate argument of the call and
  // is handed over beside the edge; the wrapper does not compare it with anything in the edge.
  return on_runtime(express.runtime, [&](async::Runtime& runtime) {
    // Moving out of a string captured by reference works because on_runtime calls the lambda at
    // most once and before this frame ends. The same holds for the other wrappers; a lambda that
    // was retried or kept for later would find the strings empty or gone.
    return persist_derives_from_edge(runtime, express.inner, edge, std::move(tenant_id));
  });
}

// Looks an edge up from its derived side. For an edge with artifact "A" and endpoint "E", this
// wrapper finds it when asked for "A", and edges_to_endpoint finds it when asked for "E"; both
// need the tenant as well.
PyResult edges_of_artifact(const PyVantorExpress& express, std::string artifact, std::string tenant_id) {
  return on_runtime(express.runtime, [&](async::Runtime& runtime) {
    // Both arguments are plain strings, so the compiler would accept them swapped and the query
    // would then look for the artifact's name as a tenant. Keep the order of the body: the key
    // first, then the tenant.
    return provenance_of(runtime, express.inner, std::move(artifact), std::move(tenant_id));
  });
}

// The reverse direction of edges_of_artifact. One endpoint can be the source of several artifacts,
// so the answer is a list here too.
PyResult edges_to_endpoint(const PyVantorExpress& express, std::string endpoint, std::string tenant_id) {
  return on_runtime(express.runtime, [&](async::Runtime& runtime) {
    return derived_from_endpoint(runtime, express.inner, std::move(endpoint), std::move(tenant_id));
  });
}

// ---- drain ----

// The drain needs nothing of the engine's runtime beyond its pool (its file reads go to the
// shared blocking pool), and it waits on one statement per line: a caller outside any
// runtime drives it on its own workerless runtime, woken straight by each answer, instead of
// handing every wait to the engine's workers and the reactor among them. A caller inside a
// runtime takes the engine runtime's path.
PyResult drain(const PyVantor& df, std::string tenant_id, PathArg directory) {
  // The engine's runtime is fetched even when the drain ends up on the caller's own one. That
  // keeps it alive for the pool the drain uses, and it makes a released object fail here before a
  // file is read.
  return on_runtime(df.runtime, [&](async::Runtime& runtime) {
    // Null is a normal answer, not an error: it says the calling thread has no runtime of its own
    // to drive, and the engine's runtime is used instead.
    async::Runtime* own = vantor::calling_thread_runtime();
    // Both branches are lvalues, so the conditional picks one runtime by reference and copies
    // nothing. The choice decides only who drives the waiting; the engine, and with it the
    // database, is the same in either case.
    return drain_artifact_activation_events(own != nullptr ? *own : runtime, df.engine, std::move(tenant_id),
                                            std::move(directory));
  });
}

// ---- sweeps and coverage ----

PyResult unbacked(const PyVantorExpress& express, std::string tenant_id) {
  // This sweep takes no resolver because its question, whether an anchor has backing chunks, is
  // answered from the stored rows alone.
  return on_runtime(express.runtime, [&](async::Runtime& runtime) {
    return sweep_unbacked_anchors(runtime, express.inner, std::move(tenant_id));
  });
}

// `resolver` stays referenced by the argument until the call returns, which outlives the
// operation that calls it.
PyResult orphaned(const PyVantorExpress& express, std::string tenant_id, PyRef resolver) {
  // Stored rows cannot tell whether an anchor still resolves in the caller's tree, so that
  // question goes back to Python through `resolver`, which makes this sweep differ in its
  // arguments from `unbacked`.
  return on_runtime(express.runtime, [&](async::Runtime& runtime) {
    return sweep_orphaned_chunks(runtime, express.inner, std::move(tenant_id), resolver.get());
  });
}

// Measures one source, so it needs the source id and the scope but no resolver: the anchor sweeps
// are part of the corpus variant only.
PyResult source_coverage(const PyVantorExpress& express, std::string tenant_id, std::string source_id,
                         std::string scope_label) {
  return on_runtime(express.runtime, [&](async::Runtime& runtime) {
    // Three strings in a row, which the compiler cannot tell apart. The order is tenant, source,
    // scope, the same as in the wrapper's signature and in the argument names of the getter; a
    // change to one of the three lists has to be made in the others.
    return compute_source_coverage(runtime, express.inner, std::move(tenant_id), std::move(source_id),
                                   std::move(scope_label));
  });
}

// Covers every approved source of the tenant and adds the accountability sweeps. The orphaned part
// of those is why a resolver is needed here although source_coverage does without one.
PyResult corpus_coverage(const PyVantorExpress& express, std::string tenant_id, std::string scope_label,
                         PyRef resolver) {
  return on_runtime(express.runtime, [&](async::Runtime& runtime) {
    // The strings are moved but `resolver` is only lent as a raw pointer. This wrapper's parameter
    // keeps the reference until the body has returned, so it must not be moved or released
    // earlier.
    return compute_corpus_coverage(runtime, express.inner, std::move(tenant_id), std::move(scope_label),
                                   resolver.get());
  });
}

// Takes exactly the inputs of corpus_coverage and differs in the body it calls, so an argument
// added to one of the two usually concerns the other as well.
PyResult coverage_report(const PyVantorExpress& express, std::string tenant_id, std::string scope_label,
                         PyRef resolver) {
  return on_runtime(express.runtime, [&](async::Runtime& runtime) {
    return render_corpus_coverage(runtime, express.inner, std::move(tenant_id), std::move(scope_label),
                                  resolver.get());
  });
}

// ---- activation ----

PyResult index_overlap(const PyVantorExpress& express, std::string tenant_id, std::uint64_t threshold) {
  // `threshold` goes through without a check, so 0 and 1 are accepted. With a threshold of 3, keys
  // with 2 or 3 distinct agents are `some` and a key with 4 is `many`; with a threshold of 1 the
  // `some` band is empty and 2 agents already count as `many`.
  return on_runtime(express.runtime, [&](async::Runtime& runtime) {
    return aggregate_index_activation_overlap(runtime, express.inner, std::move(tenant_id), threshold);
  });
}

// Same inputs and same threshold rule as index_overlap, but the agents are counted per artifact id
// instead of per index key.
PyResult artifact_overlap(const PyVantorExpress& express, std::string tenant_id, std::uint64_t threshold) {
  return on_runtime(express.runtime, [&](async::Runtime& runtime) {
    return aggregate_artifact_activation_overlap(runtime, express.inner, std::move(tenant_id), threshold);
  });
}

// Needs the scope label that the two overlap wrappers lack, because the report starts from the
// declared index set and not only from recorded events. That is how a key without an event can
// appear in it.
PyResult activation_report(const PyVantorExpress& express, std::string tenant_id, std::string scope_label,
                           std::uint64_t threshold) {
  return on_runtime(express.runtime, [&](async::Runtime& runtime) {
    return render_activation_report(runtime, express.inner, std::move(tenant_id), std::move(scope_label), threshold);
  });
}

}  // namespace

// The wrapper is a template argument of function_def, so the record is tied to that one C++
// function at compile time. The names in the last argument stand for the wrapper's parameters in
// order; reordering parameters without reordering the names would bind keywords to the wrong
// values.
PyMethodDef* register_rag_provenance_models() {
  return function_def<&register_on_engine_object>(
      "register_rag_provenance_models",
      "Register the seven RAG-provenance models on a `verided.Vantor`, and\n"
      "\u2014 when the connection has ``auto_migrate`` enabled \u2014 create their tables via\n"
      "the Vantor migration generator (no raw SQL, no RLS DDL; tenancy is enforced\n"
      "by runtime predicates).\n"
      "\n"
      "Call once per connection: the Vantor variant drives the migration\n"
      "generator, which raises when the schema already contains the tables, so it\n"
      "is NOT re-run-safe against an already-materialized store (the\n"
      "`..._express` twin uses ``CREATE TABLE IF NOT EXISTS`` and IS re-run-safe).\n"
      "\n"
      "Args:\n"
      "    df: A `verided.Vantor` connection.\n"
      "\n"
      "Raises:\n"
      "    RuntimeError: If registration or table creation fails.",
      {"df"});
}

// A separate Python function instead of an overload, since the two objects have different
// preconditions: this one depends on the share count of the express value, the engine variant on
// tables that do not exist yet.
PyMethodDef* register_rag_provenance_models_express() {
  return function_def<&register_on_express_object>(
      "register_rag_provenance_models_express",
      "Register the seven RAG-provenance models on a `verided.VantorExpress`\n"
      "and \u2014 when the connection has ``auto_migrate`` \u2014 create their tables. This is\n"
      "the Express-connection twin of [`register_rag_provenance_models`], required\n"
      "before the sweep / `derives_from[]` query surface (which run over Express)\n"
      "can be used.\n"
      "\n"
      "Args:\n"
      "    express: A freshly-constructed `verided.VantorExpress` (registration\n"
      "        requires the connection not yet be shared).\n"
      "\n"
      "Raises:\n"
      "    RuntimeError: If the connection is already shared, or registration /\n"
      "        table creation fails.",
      {"express"});
}

// The names follow persist_edge: connection, edge, tenant. They are the keywords Python callers
// use, so renaming one breaks calls that pass it by name.
PyMethodDef* persist_derives_from_edge_function() {
  return function_def<&persist_edge>("persist_derives_from_edge", "", {"express", "edge", "tenant_id"});
}

// The Python name is that of the body, provenance_of, and not of the local wrapper
// edges_of_artifact. The wrapper can therefore be renamed without a visible change in Python.
PyMethodDef* provenance_of_function() {
  return function_def<&edges_of_artifact>(
      "provenance_of",
      "Forward provenance query \u2014 \"where did artifact X come from?\"\n"
      "Returns every `derives_from[]` edge whose ``artifact`` matches, tenant-scoped.\n"
      "Uses ONLY the Vantor Express list path \u2014 NO durable-confirm-leg dependency\n"
      "(the store answers with the durable leg absent).",
      {"express", "artifact", "tenant_id"});
}

PyMethodDef* derived_from_endpoint_function() {
  return function_def<&edges_to_endpoint>(
      "derived_from_endpoint",
      "Reverse-index query \u2014 \"what derives from endpoint E?\"\n"
      "Returns every `derives_from[]` edge whose ``endpoint`` matches, tenant-scoped.",
      {"express", "endpoint", "tenant_id"});
}

// Besides engine registration this is the one function here that expects a `Vantor`, which is why
// its first argument is named `df` and not `express`.
PyMethodDef* drain_artifact_activation_events_function() {
  return function_def<&drain>(
      "drain_artifact_activation_events",
      "Drain the artifact-activation staging sink into the store.\n"
      "\n"
      "Directory-scans ``directory`` (the\n"
      "``.claude/learning/artifact-activation/`` sink of ``<session>.jsonl``\n"
      "files), persists each event VERBATIM (unrecognized ``observation_tier`` is a\n"
      "per-row drain error, never coerced), idempotently (re-drain does not\n"
      "double-insert), tenant-scoped.\n"
      "\n"
      "Args:\n"
      "    df: A `verided.Vantor` with the store tables created.\n"
      "    tenant_id: The owning tenant (required; empty raises ``RuntimeError``).\n"
      "    directory: The activation-sink directory path.\n"
      "\n"
      "Returns:\n"
      "    Dict with keys ``inserted``, ``skipped_duplicates``,\n"
      "    ``files_processed``, ``errored``.",
      {"df", "tenant_id", "directory"});
}

PyMethodDef* sweep_unbacked_anchors_function() {
  return function_def<&unbacked>(
      "sweep_unbacked_anchors",
      "UNBACKED-ANCHOR sweep (anchors without chunks) \u2014 returns the non-exempt anchors\n"
      "with ZERO backing chunks, tenant-scoped. ``hand-authored`` anchors are\n"
      "exempt (legitimately RAG-unbacked) and never appear.\n"
      "\n"
      "Returns:\n"
      "    List of dicts (``id`` / ``anchor`` / ``chunk_refs`` / ``origin``).",
      {"express", "tenant_id"});
}

// The resolver runs during the call, once the sweep asks about an anchor, so its exceptions
// surface from this function and not from a later use of the returned list.
PyMethodDef* sweep_orphaned_chunks_function() {
  return function_def<&orphaned>(
      "sweep_orphaned_chunks",
      "ORPHANED-CHUNK sweep (chunks without a live anchor) \u2014 returns the anchors whose\n"
      "grep-stable reference no longer RESOLVES against the tree (their backing\n"
      "chunks are orphaned), tenant-scoped.\n"
      "\n"
      "Args:\n"
      "    express: A `verided.VantorExpress`.\n"
      "    tenant_id: The owning tenant (required).\n"
      "    resolver: A callable ``resolver(anchor: str) -> bool`` returning True iff\n"
      "        the anchor still resolves against the current tree. An exception it\n"
      "        raises propagates (the sweep does not swallow it).\n"
      "\n"
      "Returns:\n"
      "    List of dicts (``id`` / ``anchor`` / ``chunk_refs`` / ``origin``).",
      {"express", "tenant_id", "resolver"});
}

// The arguments are given as bare names with no default attached, and that is what makes
// `scope_label` required. Attaching a default would let callers receive a coverage figure without
// having named its scope.
PyMethodDef* compute_source_coverage_function() {
  return function_def<&source_coverage>(
      "compute_source_coverage",
      "Per-source `raw-doc -> index` coverage for ONE approved source.\n"
      "\n"
      "Args:\n"
      "    express: A `verided.VantorExpress`.\n"
      "    tenant_id: The owning tenant (required).\n"
      "    source_id: The approved source to measure.\n"
      "    scope_label: The approved-source scope the denominator is measured\n"
      "        against. REQUIRED and never defaulted \u2014 a coverage number without\n"
      "        the scope it was measured against is not an answer.\n"
      "\n"
      "Returns:\n"
      "    dict: ``source_id`` / ``scope_label`` / ``coverage`` / ``covered_span_count``\n"
      "    / ``boilerplate_span_count`` / ``has_data`` / ``has_gaps`` /\n"
      "    ``uncovered_spans``.\n"
      "\n"
      "    ``coverage`` is ``None`` \u2014 NOT ``1.0`` \u2014 when the source has no\n"
      "    measurable approved-knowledge span (never ingested, or only\n"
      "    boilerplate). Render ``None`` distinctly from ``1.0``: they mean \"no\n"
      "    data\" and \"fully ingested\", which are opposite answers.",
      {"express", "tenant_id", "source_id", "scope_label"});
}

// The per-source entries have the shape of compute_source_coverage, so a change to the keys
// described there has to be carried into this result and its description too.
PyMethodDef* compute_corpus_coverage_function() {
  return function_def<&corpus_coverage>(
      "compute_corpus_coverage",
      "Corpus-level coverage for a tenant: per-source `raw-doc -> index` coverage\n"
      "for EVERY approved source, plus the `authority -> chunk` accountability\n"
      "sweeps.\n"
      "\n"
      "Args:\n"
      "    express: A `verided.VantorExpress`.\n"
      "    tenant_id: The owning tenant (required).\n"
      "    scope_label: The approved-source scope (REQUIRED, never defaulted).\n"
      "    resolver: A callable ``resolver(anchor: str) -> bool`` returning True\n"
      "        iff the anchor still resolves against the current tree. The sweep\n"
      "        owns the tenant-scoped read; the caller owns tree resolution. An\n"
      "        exception it raises propagates rather than being swallowed.\n"
      "\n"
      "Returns:\n"
      "    dict: ``scope_label`` / ``sources`` (list of the per-source shape\n"
      "    :func:`compute_source_coverage` returns) / ``accountability``\n"
      "    (``orphaned`` + ``unbacked`` anchor records, and ``is_clean``).",
      {"express", "tenant_id", "scope_label", "resolver"});
}

// `scope_label` comes before `resolver`, as in compute_corpus_coverage, so a caller can switch
// between the plain and the annotated result without touching the arguments.
PyMethodDef* render_corpus_coverage_function() {
  return function_def<&coverage_report>(
      "render_corpus_coverage",
      "The ANNOTATED coverage report \u2014 the surface a non-coder reads.\n"
      "\n"
      "Everything :func:`compute_corpus_coverage` returns, plus a plain-language\n"
      "annotation per source, an at-a-glance ``band``, and the annotated\n"
      "index-description list.\n"
      "\n"
      "Args:\n"
      "    express: A `verided.VantorExpress`.\n"
      "    tenant_id: The owning tenant (required).\n"
      "    scope_label: The approved-source scope (REQUIRED, never defaulted).\n"
      "    resolver: ``resolver(anchor: str) -> bool`` \u2014 see\n"
      "        :func:`compute_corpus_coverage`.\n"
      "\n"
      "Returns:\n"
      "    dict: the serialized ``AnnotatedCoverageReport``. Each source carries\n"
      "    ``coverage`` (``None`` for \"no data\", never ``1.0``), a kebab-case\n"
      "    ``band``, and an ``annotation`` sentence.",
      {"express", "tenant_id", "scope_label", "resolver"});
}

// `threshold` has no default, so the caller picks the border between `some` and `many` on each
// call.
PyMethodDef* aggregate_index_activation_overlap_function() {
  return function_def<&index_overlap>(
      "aggregate_index_activation_overlap",
      "Distinct-agent overlap per INDEX key, bucketed.\n"
      "\n"
      "Args:\n"
      "    express: A `verided.VantorExpress`.\n"
      "    tenant_id: The owning tenant (required).\n"
      "    threshold: The INCLUSIVE upper bound of the ``some`` band \u2014\n"
      "        ``2..=threshold`` is ``some``, above it is ``many``. A\n"
      "        ``threshold < 2`` collapses the ``some`` band to empty, an honest\n"
      "        consequence of the caller's choice rather than a silent re-default.\n"
      "\n"
      "Returns:\n"
      "    list[dict]: ``key`` / ``distinct_agent_count`` / ``bucket``.\n"
      "\n"
      "    ``bucket`` is one of ``activated-unattributed`` / ``1-agent`` /\n"
      "    ``some`` / ``many``. There is deliberately NO ``not-activated`` here:\n"
      "    this is a STREAM-only read, so it can only see keys that HAVE events.\n"
      "    ``activated-unattributed`` means an event fired with no attributable\n"
      "    agent \u2014 it is NOT \"nobody touched this\". The declared-but-never-\n"
      "    activated population is surfaced by\n"
      "    :func:`render_activation_report`, which joins the full declared set.",
      {"express", "tenant_id", "threshold"});
}

PyMethodDef* aggregate_artifact_activation_overlap_function() {
  return function_def<&artifact_overlap>(
      "aggregate_artifact_activation_overlap",
      "Distinct-agent overlap per ARTIFACT id, bucketed.\n"
      "\n"
      "Same shape and same bucket vocabulary as\n"
      ":func:`aggregate_index_activation_overlap` \u2014 see it for the\n"
      "``not-activated`` note.",
      {"express", "tenant_id", "threshold"});
}

// The order is scope, then threshold, which differs from the two aggregates, where the threshold
// follows the tenant directly. Positional callers that switch between them have to insert the
// scope.
PyMethodDef* render_activation_report_function() {
  return function_def<&activation_report>(
      "render_activation_report",
      "The joined activation report \u2014 \"which declared knowledge did the agents\n"
      "actually read, and did it reach the answer?\".\n"
      "\n"
      "Unlike the stream-only aggregates, this JOINS the full declared index set,\n"
      "so it CAN express ``not-activated`` (declared, never activated).\n"
      "\n"
      "Args:\n"
      "    express: A `verided.VantorExpress`.\n"
      "    tenant_id: The owning tenant (required).\n"
      "    scope_label: The approved-source scope (REQUIRED, never defaulted).\n"
      "    threshold: The ``some``/``many`` boundary \u2014 see\n"
      "        :func:`aggregate_index_activation_overlap`.\n"
      "\n"
      "Returns:\n"
      "    dict: the serialized ``ActivationRenderReport``. Each rendered index\n"
      "    row carries a ``bucket`` (``not-activated`` / ``activated-unattributed``\n"
      "    / ``1-agent`` / ``some`` / ``many``) and an ``incorporation_state``\n"
      "    (``incorporated`` / ``retrieved-not-incorporated`` /\n"
      "    ``retrieved-unjudged`` / ``not-retrieved``).\n"
      "\n"
      "    ``retrieved-unjudged`` means judgement is INCOMPLETE, not that the\n"
      "    knowledge went unused \u2014 it is distinct from\n"
      "    ``retrieved-not-incorporated``, which is the strongest negative claim\n"
      "    and the only state requiring complete judgement.",
      {"express", "tenant_id", "scope_label", "threshold"});
}

}  // namespace verided::py::rag_provenance
