/*
 * Offers Python a fixed list of five metric names, through a module-level function that takes no
 * arguments.
 */
#include "bindings/python/rag_diagnostics/rag_diagnostics_functions.hpp"

#include <string>
#include <vector>

#include "bindings/python/frame/module_ops.hpp"

namespace verided::py::rag_diagnostics {

namespace {

using Names = std::vector<std::string>;

Names metric_names() {
  // Python callers see this order as the report order, and the docstring below repeats the names,
  // so change both together.
  return {"faithfulness", "groundedness", "context-relevance", "answer-relevance", "context-recall"};
}

}  // namespace

PyMethodDef* rag_metric_names() {
  return function_def<&metric_names>(
      "rag_metric_names",
      "The metric names the tri-state aggregates are keyed by, in report order.\n"
      "\n"
      "They are \"faithfulness\", \"groundedness\", \"context-relevance\",\n"
      "\"answer-relevance\" and \"context-recall\".");
}

}  // namespace verided::py::rag_diagnostics
