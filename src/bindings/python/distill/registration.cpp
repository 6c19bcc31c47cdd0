// What this topic provides to the module: the evaluation area of knowledge distillation, so
// far the evaluation runner and the judge metric names. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/distill/eval_runner.hpp"
#include "bindings/python/distill/metric_names.hpp"

namespace verided::py::distill {

namespace {

constexpr Provided kEntries[]{
    cls<PyEvalRunner>(),
    fn<&rag_metric_names_def>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::distill
