/*
 * Connects two Python module functions to the process-wide metrics recorder: one installs it, the
 * other returns what it has recorded as text. The functions keep no state here and meet only in
 * the recorder that the observability library holds, so an install has to come before the first
 * successful render. Each public getter wraps one private function in a method record, giving it
 * its Python name and docstring.
 */
#include "bindings/python/metrics_registry/metrics_functions.hpp"

#include <expected>
#include <string>

#include "bindings/python/frame/module_ops.hpp"
#include "observability/metrics.hpp"

namespace verided::py::metrics_registry {

namespace {

void init_global() {
  // A fresh recorder on every call; install_global keeps an installed one untouched.
  observability::install_global(observability::MetricsRecorder::create(observability::MetricsConfig{}));
}

std::expected<std::string, ErrorValue> render_prometheus() {
  observability::MetricsRecorder* recorder = observability::global_recorder();
  // A missing recorder raises instead of returning an empty string, because an empty string
  // already means that a recorder is installed and has recorded nothing.
  if (recorder == nullptr)
    return std::unexpected(runtime_error(
        "no process-global metrics registry is installed: call verided.observability_init_global() "
        "before rendering, or the facade has nowhere to record and this scrape would be permanently empty"));
  return recorder->render();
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

}  // namespace verided::py::metrics_registry
