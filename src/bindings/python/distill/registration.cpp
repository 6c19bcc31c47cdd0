// What this topic provides to the module: the evaluation area of knowledge distillation, so
// far the evaluation runner, the judge metric names and the probe harness. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/distill/eval_runner.hpp"
#include "bindings/python/distill/metric_names.hpp"
#include "bindings/python/distill/probe_harness.hpp"

namespace verided::py::distill {

namespace {

constexpr Provided kEntries[]{
    cls<PyEvalRunner>(),
    fn<&rag_metric_names_def>(),
    cls<PyProbeHarness>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::distill
