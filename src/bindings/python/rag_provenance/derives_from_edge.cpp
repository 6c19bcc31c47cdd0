/*
 * Wraps one native derives-from edge as a Python class and turns edge errors into Python
 * exceptions. The class holds the edge by value; its getters return copies of the edge's strings,
 * so Python code cannot change the record through them. The exception mapping stands apart from
 * the class and serves the operations that store or query edges.
 */
#include "bindings/python/rag_provenance/derives_from_edge.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::py::rag_provenance {

namespace {

using core::text_forms::string_debug;

PyDerivesFromEdge edge_new(std::string id, std::string artifact, std::string endpoint,
                           std::optional<std::string> emitted_by) {
  // The outer braces build the wrapper and the inner ones its `edge`, filled by position. The
  // first three values are all strings, so a swapped pair would still compile and put an anchor in
  // the wrong field.
  return {{std::move(id), std::move(artifact), std::move(endpoint), std::move(emitted_by)}};
}
std::string edge_id(const PyDerivesFromEdge& e) { return e.edge.id; }
std::string edge_artifact(const PyDerivesFromEdge& e) { return e.edge.artifact; }
std::string edge_endpoint(const PyDerivesFromEdge& e) { return e.edge.endpoint; }
std::optional<std::string> edge_emitted_by(const PyDerivesFromEdge& e) { return e.edge.emitted_by; }
// Leaves out `emitted_by`, so two edges that differ only in their emitter print the same.
std::string edge_repr(const PyDerivesFromEdge& e) {
  return fmt::format("DerivesFromEdge(id={}, artifact={}, endpoint={})", string_debug(e.edge.id),
                     string_debug(e.edge.artifact), string_debug(e.edge.endpoint));
}

}  // namespace

ErrorValue edge_error_to_pyerr(std::string_view context, const verided::vantor::rag_provenance::DerivesFromError& error) {
  std::string message = fmt::format("{}: {}", context, error.to_string());
  // Only a refused anchor is the caller's mistake; any other error kind, including one added
  // later, falls through to RuntimeError.
  if (std::holds_alternative<verided::vantor::rag_provenance::DerivesFromError::InvalidAnchor>(error.kind))
    return value_error(std::move(message));
  return runtime_error(std::move(message));
}

}  // namespace verided::py::rag_provenance

namespace verided::py {

ClassDef<rag_provenance::PyDerivesFromEdge> PyClass<rag_provenance::PyDerivesFromEdge>::define() {
  using namespace rag_provenance;
  // The constructor's names pair by position with the parameters of `edge_new`, so keep both lists
  // in the same order. Leaving out `emitted_by` gives None.
  return ClassDef<PyDerivesFromEdge>(
             "verided.rag_provenance.DerivesFromEdge",
             "A single `derives_from[]` provenance edge: artifact X derives from one grep-stable\n"
             "endpoint.\n\n"
             "Args:\n"
             "    id: The opaque edge id, stable across repeated emits of the same edge (the\n"
             "        primary key).\n"
             "    artifact: The grep-stable anchor of the derived artifact (the subject).\n"
             "    endpoint: The grep-stable anchor of one provenance source.\n"
             "    emitted_by: The tarsel session or step that emitted the edge; None when the\n"
             "        emitter is unrecorded.")
      .constructor<&edge_new>({"id", "artifact", "endpoint", arg("emitted_by", none)})
      .getter<&edge_id>("id", "The opaque, per-emit-stable edge id.")
      .getter<&edge_artifact>("artifact", "The grep-stable anchor of the derived artifact.")
      .getter<&edge_endpoint>("endpoint", "The grep-stable anchor of the provenance source.")
      .getter<&edge_emitted_by>("emitted_by", "The emitting session or step, or None.")
      .repr<&edge_repr>();
}

}  // namespace verided::py
