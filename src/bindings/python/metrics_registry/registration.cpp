// What this topic provides to the module: the functions of the process-global metrics
// registry. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/metrics_registry/metrics_functions.hpp"

namespace verided::py::metrics_registry {

namespace {

constexpr Provided kEntries[]{
    fn<&observability_init_global>(),
    fn<&observability_render_prometheus>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::metrics_registry
