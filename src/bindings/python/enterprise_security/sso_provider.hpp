// The value behind the Python class `SSOProvider`: one configured OpenID Connect or SAML 2.0
// provider (shared with the awaitables in flight, which read it without the interpreter
// lock) and the object's own two-worker runtime for those awaitables. The two setters
// change the provider only while this object holds its sole handle.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "enterprise/sso/provider.hpp"

namespace verided::py::enterprise_security {

struct PySSOProvider {
  std::shared_ptr<enterprise::sso::SSOProvider> provider;
  GuardedRuntime runtime;
};

}  // namespace verided::py::enterprise_security

VERIDED_PY_CLASS(verided::py::enterprise_security::PySSOProvider);
