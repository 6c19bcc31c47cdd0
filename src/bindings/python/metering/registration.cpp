// What this topic provides to the module: tenant usage metering. The module's registration
// list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/metering/metering.hpp"

namespace verided::py::metering {

namespace {

constexpr Provided kEntries[]{
    cls<PyMeteringEngine>(),
    cls<PyAttestedRollup>(),
    cls<PyDurableMeteringEngine>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::metering
