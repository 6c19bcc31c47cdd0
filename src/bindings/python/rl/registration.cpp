// What this topic provides to the module: the environment handle and the functions that
// build environments. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/rl/env_classes.hpp"

namespace verided::py::rl {

namespace {

constexpr Provided kEntries[]{
    cls<PyEnvHandle>(),
    fn<&frozen_lake_function>(),
    fn<&cliff_walking_function>(),
    fn<&callable_environment_function>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::rl
