// The value behind the Python class `EvalRunner`: the stored spine configuration (pinned k,
// judge model, shared LLM client, the judgment cache shared by every run) and the runner's
// own runtime. The spine is composed afresh for every run; only the cache carries state
// between runs.
//
// Thread safety: the PyClass definition requires the interpreter lock; runs take a shared
// borrow and may overlap (the cache locks).
#pragma once

#include <cstddef>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "distill/eval/report.hpp"
#include "distill/eval/spine.hpp"

namespace verided::py::distill {

struct PyEvalRunner {
  GuardedRuntime runtime;
  ::verided::distill::eval::EvalRunnerConfig config;
};

// The RuntimeError a spine that cannot be composed raises.
ErrorValue composition_failed(const ::verided::distill::eval::CompositionError& error);

// One sample dict of a batch (`i` is its position, for the messages), and a report as dicts;
// shared with the probe harness, which reads and reports the same records.
std::expected<::verided::distill::eval::EvalSample, ErrorValue> eval_sample_from_py(PyObject* dict, std::size_t i);
PyRef eval_report_to_py(const ::verided::distill::eval::EvalReport& report);
PyRef rag_report_to_py(const ::verided::distill::eval::RAGReport& report);
PyRef metric_aggregates_to_py(const std::vector<::verided::distill::eval::MetricAggregate>& metrics);

}  // namespace verided::py::distill

VERIDED_PY_CLASS(verided::py::distill::PyEvalRunner);
