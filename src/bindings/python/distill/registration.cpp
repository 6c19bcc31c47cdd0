// What this topic provides to the module: the evaluation area of knowledge distillation, the
// evaluation runner, the probe harness, the probe seeder and the judge metric names. The
// module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/distill/eval_runner.hpp"
#include "bindings/python/distill/metric_names.hpp"
#include "bindings/python/distill/probe_harness.hpp"
#include "bindings/python/distill/probe_seeder.hpp"

namespace verided::py::distill {

namespace {

constexpr Provided kEntries[]{
    cls<PyEvalRunner>(),
    cls<PyProbeHarness>(),
    cls<PyProbeSeeder>(),
    fn<&rag_metric_names_def>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::distill
