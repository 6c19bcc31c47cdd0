// What this topic provides to the module: the JWT, API-key, RBAC, guard, enterprise-authentication and CSRF settings classes and the
// server's authentication plugin. The module's registration list gives the
// order.
#include "bindings/python/topics.hpp"

#include "bindings/python/velder/auth/auth_config_classes.hpp"
#include "bindings/python/velder/auth/auth_plugin_class.hpp"
#include "bindings/python/velder/auth/jwt_classes.hpp"

namespace verided::py::velder::auth {

namespace {

constexpr Provided kEntries[]{
    cls<PyJwtConfig>(),
    cls<PyJwtClaims>(),
    cls<PyApiKeyConfig>(),
    cls<PyRbacConfig>(),
    cls<PyAuthGuard>(),
    cls<PyEntAuthConfig>(),
    cls<PyCsrfConfig>(),
    cls<PyVelderAuthPlugin>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::velder::auth
