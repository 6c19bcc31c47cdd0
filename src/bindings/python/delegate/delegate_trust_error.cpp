/*
 * Turns a trust-composition failure of the delegate runtime into an error value for Python: the
 * variant alternative held in `detail` picks the exception type, and the failure's own message
 * becomes the text.
 */
#include "bindings/python/delegate/delegate_trust_error.hpp"

#include <type_traits>
#include <variant>

#include "bindings/python/delegate/delegate_exceptions.hpp"

namespace verided::py::delegate {

ErrorValue delegate_error_to_py(const ::verided::delegate::runtime::DelegateTrustError& err) {
  using E = ::verided::delegate::runtime::DelegateTrustError;
  const ExceptionType* type = std::visit(
      [](const auto& detail) -> const ExceptionType* {
        using D = std::decay_t<decltype(detail)>;
        // Matching is by exact type once decay has stripped the const reference. An alternative
        // without a test here still compiles and falls through to the general kDelegateError.
        if constexpr (std::is_same_v<D, E::MonotonicTightening>) return &kDelegateTighteningError;
        if constexpr (std::is_same_v<D, E::EffectiveEnvelope>) return &kDelegateEnvelopeError;
        if constexpr (std::is_same_v<D, E::CascadeWidening>) return &kDelegateCascadeWideningError;
        if constexpr (std::is_same_v<D, E::TenantIsolation>) return &kDelegateTenantIsolationError;
        if constexpr (std::is_same_v<D, E::AccessDenied>) return &kDelegateAccessDeniedError;
        return &kDelegateError;  // a delegation chain operation
      },
      err.detail);
  return custom_error(*type, err.message());
}

}  // namespace verided::py::delegate
