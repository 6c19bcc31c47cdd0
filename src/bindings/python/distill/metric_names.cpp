/*
 * Offers the judge metric names to Python as a function that copies the native name table into a
 * fresh list of strings.
 */
#include "bindings/python/distill/metric_names.hpp"

#include <string>
#include <vector>

#include "bindings/python/frame/module_ops.hpp"
#include "distill/eval/ranking_eval.hpp"

namespace verided::py::distill {

namespace {

std::vector<std::string> metric_names() {
  std::vector<std::string> names;
  // The table yields string views, so emplace_back is what makes the owned copies.
  for (std::string_view name : ::verided::distill::eval::kRagMetricNames) names.emplace_back(name);
  return names;
}

}  // namespace

PyMethodDef* rag_metric_names_def() {
  return function_def<&metric_names>("rag_metric_names",
                                     "The five judge metric names in report order, a new list on every call.");
}

}  // namespace verided::py::distill
