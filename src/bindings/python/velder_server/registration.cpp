// What this topic provides to the module: the server's classes. The module's registration
// list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/velder_server/jwt_classes.hpp"

namespace verided::py::velder_server {

namespace {

constexpr Provided kEntries[]{
    cls<PyJwtConfig>(),
    cls<PyJwtClaims>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::velder_server
