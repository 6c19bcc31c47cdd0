/*
 * Gives Python one entry point that runs a named provenance operation against a database URL. Each
 * call builds its own runtime and express instance, registers the models, hands the arguments to a
 * string-matched dispatcher and closes the instance. Nothing is kept between calls except what the
 * operations store themselves. Failures travel as ErrorValue inside the expected result.
 */
#include "rag_provenance_hooks.hpp"

#include <optional>
#include <string>

#include "async/runtime.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/rag_provenance/provenance_calls.hpp"
#include "bindings/python/rag_provenance/derives_from_edge.hpp"
#include "vantor/rag_provenance/model.hpp"

namespace frametest {

namespace {

namespace rpp = verided::py::rag_provenance;
using verided::py::ErrorValue;
using verided::py::PyRef;
using Express = std::shared_ptr<verided::vantor::express::VantorExpress>;

// Turns off the pool monitor and leak threshold before opening, since the config is read by
// from_config. An open failure is rewrapped as a Python runtime error carrying the original text.
std::expected<Express, ErrorValue> open_express(verided::async::Runtime& runtime, const std::string& url) {
  auto config = verided::vantor::express::VantorExpress::default_config(url, false);
  config.enable_pool_monitor = false;
  config.leak_detection_threshold_secs = 0;
  auto opened = verided::py::block_on(runtime, verided::vantor::express::VantorExpress::from_config(config));
  if (!opened) return std::unexpected(verided::py::runtime_error(opened.error().to_string()));
  return *opened;
}

// The resolver is a raw pointer; the PyRef held by rag_call keeps it alive for the whole call.
// Each operation reads just the arguments it needs and ignores the others.
rpp::PyResult dispatch(verided::async::Runtime& rt, const Express& ex, const std::string& op, std::string tenant,
                       std::optional<std::string> text, std::optional<std::string> text2, std::uint64_t number,
                       PyObject* resolver) {
  // An absent text and an empty one look the same to every operation below.
  const std::string t = text.value_or("");
  if (op == "register") return rpp::register_models_on_express(rt, ex, true);
  if (op == "register_engine") return rpp::register_models_on_engine(rt, ex->engine(), true);
  if (op == "drain") return rpp::drain_artifact_activation_events(rt, ex->engine(), tenant, t);
  if (op == "unbacked") return rpp::sweep_unbacked_anchors(rt, ex, tenant);
  if (op == "orphaned") return rpp::sweep_orphaned_chunks(rt, ex, tenant, resolver);
  if (op == "source") return rpp::compute_source_coverage(rt, ex, tenant, t, text2.value_or(""));
  if (op == "corpus") return rpp::compute_corpus_coverage(rt, ex, tenant, t, resolver);
  if (op == "render_coverage") return rpp::render_corpus_coverage(rt, ex, tenant, t, resolver);
  if (op == "index_overlap") return rpp::aggregate_index_activation_overlap(rt, ex, tenant, number);
  if (op == "artifact_overlap") return rpp::aggregate_artifact_activation_overlap(rt, ex, tenant, number);
  if (op == "render_activation") return rpp::render_activation_report(rt, ex, tenant, t, number);
  // Here the text goes before the tenant, the reverse of the calls above. Both are strings, so a
  // swap could compile unnoticed.
  if (op == "provenance_of") return rpp::provenance_of(rt, ex, t, tenant);
  if (op == "derived_from_endpoint") return rpp::derived_from_endpoint(rt, ex, t, tenant);
  // The resolver slot carries the edge fields for this operation.
  if (op == "persist") {
    // The edge as (id, artifact, endpoint, emitted_by): this module has its own edge type.
    verided::py::Loader<std::vector<std::optional<std::string>>> fields;
    // A failed load leaves a Python exception set, which is passed on as it is.
    if (!fields.load(resolver)) return std::unexpected(verided::py::pending_error());
    auto f = fields.get();
    if (f.size() != 4) return std::unexpected(verided::py::value_error("edge fields: 4 expected"));
    // None in the first three fields becomes an empty string, while the fourth stays optional:
    // ("a", "b", "c", None) gives an edge with no emitter.
    rpp::PyDerivesFromEdge edge{{f[0].value_or(""), f[1].value_or(""), f[2].value_or(""), f[3]}};
    return rpp::persist_derives_from_edge(rt, ex, edge, tenant);
  }
  // An unknown name gets here only after the instance was opened and registration succeeded.
  return std::unexpected(verided::py::value_error("unknown operation " + op));
}

// Opens an express instance on the URL with the seven models registered (their tables made
// when absent), runs one operation and closes the instance again.
rpp::PyResult rag_call(std::string url, std::string op, std::string tenant, std::optional<std::string> text,
                       std::optional<std::string> text2, std::uint64_t number, PyRef resolver) {
  auto runtime = verided::async::Runtime::create({verided::async::RuntimeFlavour::MultiThread, 2, "rag-test"});
  if (!runtime) return std::unexpected(verided::py::runtime_error(runtime.error().message));
  auto ex = open_express(**runtime, url);
  if (!ex) return std::unexpected(std::move(ex.error()));
  // Engine registration is itself the operation here, so the express route is skipped and None
  // stands in as a success. With "register", registration runs twice, here and in dispatch.
  rpp::PyResult out = op == "register_engine"
                          ? rpp::PyResult(PyRef::borrow(Py_None))
                          : rpp::register_models_on_express(**runtime, *ex, true);
  // A registration error stays in out and skips the operation, yet still reaches the close below.
  if (out) out = dispatch(**runtime, *ex, op, std::move(tenant), std::move(text), std::move(text2), number,
                          resolver.get());
  verided::py::block_on(**runtime, (*ex)->close());
  return out;
}

}  // namespace

// Only url, op and tenant are required. The names follow the parameter order of rag_call, so
// change both together.
PyMethodDef* rag_call_def() {
  return verided::py::function_def<&rag_call>(
      "rag_call", "Runs one provenance operation on an express instance opened from the URL.",
      {"url", "op", "tenant", verided::py::arg("text", verided::py::none), verided::py::arg("text2", verided::py::none),
       verided::py::arg("number", 0), verided::py::arg("resolver", verided::py::none)});
}

}  // namespace frametest
