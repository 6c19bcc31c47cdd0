/*
 * Gives a set of small native functions their Python names, doc texts and parameter names. Every
 * public getter passes the address of one function from the unnamed namespace to `function_def`,
 * which yields the method record; Python calls then run the small function, not the getter. The
 * metrics pair works on the process-global recorder and the governance trio on the override in
 * `governance::posture`, so no state is kept here, and the rest return fixed answers. The two
 * `entries` functions at the end list the getters that registration takes from here. Rendering
 * needs an earlier `init_global`; the other functions need no order.
 */
#include "bindings/python/frame_functions.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "governance/posture.hpp"
#include "observability/metrics.hpp"

namespace verided::py::frame_functions {

namespace {

using Names = std::vector<std::string>;

void init_global() {
  // A fresh recorder on every call; install_global keeps an installed one untouched.
  observability::install_global(observability::MetricsRecorder::create(observability::MetricsConfig{}));
}

// The error branch carries a RuntimeError as a value, and the binding layer raises it. Two
// outcomes that could look alike stay apart: without a recorder the caller gets the error, while
// an installed recorder's text is returned as it is, even when it is empty.
std::expected<std::string, ErrorValue> render_prometheus() {
  observability::MetricsRecorder* recorder = observability::global_recorder();
  // The pointer must be tested before `render`, since it is null until a registry has been
  // installed.
  if (recorder == nullptr)
    return std::unexpected(runtime_error(
        "no process-global metrics registry is installed: call verided.observability_init_global() "
        "before rendering, or the facade has nowhere to record and this scrape would be permanently empty"));
  return recorder->render();
}

bool governance_required() { return governance::posture::is_governance_required(); }

// Both values store an override: after `set_override(false)` the posture is forced off, not unset.
// Only `clear_override` below takes the override away.
void set_governance(BoolArg value) { governance::posture::set_override(value.value); }
void clear_governance_override() { governance::posture::clear_override(); }

// Python receives these in the order written, and the doc text of `rag_provenance_model_names`
// states both the count of six and the order, so a change here has to be made there too.
Names model_names() {
  return {"IndexEntry", "Chunk", "Embedding", "AccountabilityAnchor", "RagIndexActivationEvent",
          "ArtifactActivationEvent"};
}
std::string protocol_version() { return "1.0"; }
// The doc text of `derives_from_edge_fields` spells out the same five names in the same order; the
// two have to change together.
Names edge_fields() { return {"id", "artifact", "endpoint", "emitted_by", "tenant_id"}; }
bool backend_available() { return false; }  // no local-inference backend is built in
// These are spelled with hyphens, not underscores, and are the keys that callers look aggregates
// up by, so the exact spelling matters. The doc text of `rag_metric_names` repeats them.
Names metric_names() {
  return {"faithfulness", "groundedness", "context-relevance", "answer-relevance", "context-recall"};
}

}  // namespace

PyMethodDef* observability_init_global() {
  return function_def<&init_global>(
      "observability_init_global",
      "Installs the process-global metrics registry, so facade recording and\n"
      ":func:`observability_render_prometheus` become live.\n"
      "\n"
      "A second call keeps the installed registry and everything it has recorded: it is a\n"
      "success, not an error. Recording done before the first call is not captured.");
}

PyMethodDef* observability_render_prometheus() {
  return function_def<&render_prometheus>(
      "observability_render_prometheus",
      "Renders the process-global facade in Prometheus text exposition format.\n"
      "\n"
      "An empty string means that a registry is installed and has recorded nothing.\n"
      "\n"
      "Raises:\n"
      "    RuntimeError: if no registry is installed; call\n"
      "        :func:`observability_init_global` first.");
}

// The native function behind this getter has a different name on purpose of lookup: a function of
// the same name and parameter list in the unnamed namespace would make the name ambiguous here.
PyMethodDef* is_governance_required() {
  return function_def<&governance_required>(
      "is_governance_required",
      "Read whether the opt-in `governance_required` posture is currently ACTIVE\n"
      "(override, then env var, then the OFF default). Exposed to Python as\n"
      "`verided.is_governance_required()`.");
}

// The braced list at the end names the single parameter, so its length has to match the parameters
// of `set_governance`.
PyMethodDef* set_governance_required() {
  return function_def<&set_governance>(
      "set_governance_required",
      "Force the process-global `governance_required` posture on (True) or off (False).\n"
      "\n"
      "The override supersedes the `VERIDED_GOVERNANCE_REQUIRED` environment variable:\n"
      "while it is set, every component of the process that asks for the posture (the LLM\n"
      "client and the AI nodes among them) gets the override's answer and the variable is\n"
      "not consulted. Writing False is not a reset: it masks a variable that asks for\n"
      "governance. Only `clear_governance_required_override()` returns to the variable.",
      {"value"});
}

PyMethodDef* clear_governance_required_override() {
  return function_def<&clear_governance_override>(
      "clear_governance_required_override",
      "Clear the process-global override, restoring `VERIDED_GOVERNANCE_REQUIRED`\n"
      "resolution. Exposed to Python as\n"
      "`verided.clear_governance_required_override()`.\n"
      "\n"
      "This is not the same as forcing the posture off: a forced-off override would mask\n"
      "an operator's `VERIDED_GOVERNANCE_REQUIRED=1` for every later construction in the\n"
      "process.");
}

PyMethodDef* rag_provenance_model_names() {
  return function_def<&model_names>(
      "rag_provenance_model_names",
      "The six field-locked S1-A model names (index / chunk / embedding /\n"
      "accountability-anchor / the two activation streams), in migration order.");
}

PyMethodDef* a2a_protocol_version() {
  return function_def<&protocol_version>(
      "a2a_protocol_version", "The A2A protocol version this build speaks, Major.Minor (spec section 3.6).");
}

PyMethodDef* derives_from_edge_fields() {
  return function_def<&edge_fields>(
      "derives_from_edge_fields",
      "The frozen field shape of the `derives_from[]` provenance edge, the contract shared\n"
      "across repositories (#1951 is the freeze authority): \"id\", \"artifact\", \"endpoint\",\n"
      "\"emitted_by\", \"tenant_id\".");
}

PyMethodDef* align_backend_available() {
  return function_def<&backend_available>(
      "align_backend_available",
      "True exactly when this build carries the real local-inference backend. When it is\n"
      "False, the `InferenceEngine()` constructor refuses with a typed error rather than\n"
      "serving fake tokens, so a consumer can test the capability before serving.");
}

PyMethodDef* rag_metric_names() {
  return function_def<&metric_names>(
      "rag_metric_names",
      "The metric names the tri-state aggregates are keyed by, in report order.\n"
      "\n"
      "They are \"faithfulness\", \"groundedness\", \"context-relevance\",\n"
      "\"answer-relevance\" and \"context-recall\".");
}

// The array is static because the returned span only points at it; an automatic array would be
// gone when the caller reads it. Being constexpr, it is filled at compile time, so no getter has
// run and no method record exists yet when the span is handed out.
std::span<const Provided> observability_entries() {
  static constexpr Provided kEntries[]{fn<&observability_init_global>(), fn<&observability_render_prometheus>()};
  return kEntries;
}

// Holds the same kind of static table for the governance trio. The five getters for name lists and
// capability answers are in neither span, so adding a getter above does not by itself publish it
// through these lists.
std::span<const Provided> governance_entries() {
  static constexpr Provided kEntries[]{fn<&is_governance_required>(), fn<&set_governance_required>(),
                                       fn<&clear_governance_required_override>()};
  // The array converts to a span of its three entries, so the length follows the list without a
  // separate count.
  return kEntries;
}

}  // namespace verided::py::frame_functions
