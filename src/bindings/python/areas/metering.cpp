// Tenant usage metering.
#include "bindings/python/frame/registration.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/metering/metering.hpp"

namespace verided::py::areas {

namespace {

// The in-memory and durable engines are separate Python classes, so both need an entry of their
// own.
constexpr Provided kEntries[]{
    cls<PyMeteringEngine>(),
    cls<PyAttestedRollup>(),
    cls<PyDurableMeteringEngine>(),
};

}  // namespace

// Returns a view of static data, so repeated calls are cheap.
std::span<const Provided> metering() { return kEntries; }

}  // namespace verided::py::areas
