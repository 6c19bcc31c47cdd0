/*
 * Builds MlError values and renders their text. Each factory wraps its arguments in one
 * alternative of detail, and message() later visits whichever alternative is held to fill in its
 * wording. Text is formatted only on that call, so code that passes an error along or compares it
 * works on the plain fields.
 */
#include "ml/core/ml_error.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/overloaded.hpp"

namespace verided::ml::core {

// The outer braces initialise detail; the type named inside selects the variant's alternative, and
// with it the value tag() returns.
MlError MlError::not_fitted(std::string type_name) { return {NotFitted{std::move(type_name)}}; }
MlError MlError::invalid_input(std::string message) { return {InvalidInput{std::move(message)}}; }
MlError MlError::shape_mismatch(std::string expected, std::string got) {
  return {ShapeMismatch{std::move(expected), std::move(got)}};
}
MlError MlError::invalid_parameter(std::string name, std::string reason) {
  return {InvalidParameter{std::move(name), std::move(reason)}};
}
MlError MlError::convergence_failed(std::uint64_t iterations, std::string message) {
  return {ConvergenceFailed{iterations, std::move(message)}};
}
MlError MlError::linalg(std::string message) { return {LinAlg{std::move(message)}}; }
MlError MlError::serialization(std::string message) { return {Serialization{std::move(message)}}; }
MlError MlError::numerical(std::string message) { return {Numerical{std::move(message)}}; }
MlError MlError::unsupported(std::string message) { return {Unsupported{std::move(message)}}; }
// The kind is kept for callers that inspect the field; message() prints the text alone.
MlError MlError::io(std::string kind, std::string message) {
  return {Io{std::move(kind), std::move(message)}};
}

std::string MlError::message() const {
  // Overloaded has to accept every alternative of Detail: a variant type added without a lambda
  // here does not compile.
  return std::visit(
      verided::core::Overloaded{
          [](const NotFitted& e) {
            return fmt::format("this {} instance is not fitted yet \u2014 call fit() first",
                               e.type_name);
          },
          [](const InvalidInput& e) { return fmt::format("invalid input: {}", e.message); },
          [](const ShapeMismatch& e) {
            return fmt::format("dimension mismatch: expected {}, got {}", e.expected, e.got);
          },
          [](const InvalidParameter& e) {
            return fmt::format("invalid parameter `{}`: {}", e.name, e.reason);
          },
          [](const ConvergenceFailed& e) {
            // An error from interrupted_error(7) reads "convergence failed after 7 iterations: fit
            // interrupted after 7 iterations", since the inner message carries the count too.
            return fmt::format("convergence failed after {} iterations: {}", e.iterations,
                               e.message);
          },
          [](const LinAlg& e) { return fmt::format("linear algebra error: {}", e.message); },
          [](const Serialization& e) {
            return fmt::format("serialization error: {}", e.message);
          },
          [](const Numerical& e) { return fmt::format("numerical error: {}", e.message); },
          [](const Unsupported& e) {
            return fmt::format("unsupported operation: {}", e.message);
          },
          [](const Io& e) { return fmt::format("I/O error: {}", e.message); },
      },
      detail);
}

}  // namespace verided::ml::core
