// What this topic provides to the module: the infrastructure set-up: levels, idempotency
// keys, the set-up functions and the worker tools. The module's registration list gives the
// order.
#include "bindings/python/topics.hpp"

#include "bindings/python/app/infra_setup_classes.hpp"

namespace verided::py::app {

namespace {

constexpr Provided kEntries[]{
    cls<PyIdempotencyKeyStrategy>(),
    cls<PyInfraLevel>(),
    cls<PyShutdownToken>(),
    cls<PyEventLoopWatchdog>(),
    cls<PyConfiguredInfra>(),
    fn<&configure_from_env_def>(),
    fn<&configure_from_env_full_def>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::app
