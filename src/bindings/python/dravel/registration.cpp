// What this topic provides to the module: the trust project's classes. The module's
// registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/dravel/dravel_project.hpp"

namespace verided::py::dravel {

namespace {

constexpr Provided kEntries[]{
    cls<PyTrustProject>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::dravel
