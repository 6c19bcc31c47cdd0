/*
 * Builds the module functions that check wire-shaped records and conformance catalogues. The
 * record validators share one template, which converts the Python value to protocol JSON, runs a
 * native check and turns a refusal into a Python error. The catalogue functions call the
 * conformance library and pass its refusals through one conversion.
 */
#include "bindings/python/a2a/a2a_validation_functions.hpp"

#include <expected>
#include <string>

#include "a2a/conformance/conformance.hpp"
#include "a2a/validate.hpp"
#include "bindings/python/a2a/a2a_errors.hpp"
#include "bindings/python/a2a/a2a_json.hpp"
#include "bindings/python/frame/module_ops.hpp"

namespace verided::py::a2a {

namespace {

namespace wire = verided::a2a;
using Check = Result<void, wire::A2AError> (*)(const core::json::Json&);

// `validate_part` also takes a name for the value, so this wrapper fixes it as "part" to fit the
// one-argument `Check` signature.
Result<void, wire::A2AError> part_check(const core::json::Json& value) { return wire::validate_part(value, "part"); }

// The check is a template argument, so each validator is a separate function whose address
// `function_def` can take, with no state to carry.
template <Check C>
std::expected<void, ErrorValue> validate_value(PyRef value) {
  auto json = protocol_json(value.get());
  // A failed conversion leaves its own exception pending, and that is what the caller sees, not a
  // validation failure.
  if (!json) return std::unexpected(pending_error());
  if (auto checked = C(*json); !checked) return std::unexpected(validation_failure(checked.error()));
  return {};
}

// Hands on the answer, or turns the catalogue's error into the Python one, so both getters below
// fail in the same way.
template <class T>
std::expected<T, ErrorValue> catalogue_answer(Result<T, wire::conformance::CatalogueError> answer) {
  if (!answer) return std::unexpected(conformance_refusal(answer.error()));
  return std::move(*answer);
}

std::expected<std::string, ErrorValue> vectors_json() { return catalogue_answer(wire::conformance::catalogue_json()); }
std::expected<std::string, ErrorValue> vectors_sha256() {
  return catalogue_answer(wire::conformance::catalogue_sha256());
}
// The parsed catalogue is discarded; only whether parsing succeeds matters.
std::expected<void, ErrorValue> validate_vectors(std::string json) {
  auto parsed = wire::conformance::parse_catalogue(json);
  if (!parsed) return std::unexpected(conformance_refusal(parsed.error()));
  return {};
}

}  // namespace

PyMethodDef* a2a_validate_message() {
  return function_def<&validate_value<&wire::validate_message>>(
      "a2a_validate_message",
      "Validate a wire-shaped message dict.\n\n"
      "Returns `None` on success. It raises rather than returning a boolean, so a caller\n"
      "cannot ignore the result by accident and the offending fields travel with the failure.\n\n"
      "# Errors\n\n"
      "`A2AValidationError` naming every offending field.",
      {"value"});
}

// Uses the wrapper above, while the message and artifact validators pass the native checks
// directly.
PyMethodDef* a2a_validate_part() {
  return function_def<&validate_value<&part_check>>(
      "a2a_validate_part",
      "Validate a wire-shaped part dict, enforcing the oneof.\n\n"
      "# Errors\n\n"
      "`A2AValidationError` when the part carries zero or more than one content field.",
      {"value"});
}

PyMethodDef* a2a_validate_artifact() {
  return function_def<&validate_value<&wire::validate_artifact>>(
      "a2a_validate_artifact",
      "Validate a wire-shaped artifact dict.\n\n"
      "# Errors\n\n"
      "`A2AValidationError` naming every offending field.",
      {"value"});
}

PyMethodDef* a2a_conformance_vectors_json() {
  return function_def<&vectors_json>(
      "a2a_conformance_vectors_json",
      "The built-in A2A conformance-vector catalogue, as its exact JSON text, once it validates.");
}

PyMethodDef* a2a_conformance_vectors_sha256() {
  return function_def<&vectors_sha256>(
      "a2a_conformance_vectors_sha256",
      "The SHA-256 of the built-in conformance-vector catalogue text, as 64 lower-case hex digits.");
}

// Takes JSON text as a string, not a Python dict, so it bypasses `validate_value` and its
// conversion.
PyMethodDef* a2a_conformance_validate_vectors_json() {
  return function_def<&validate_vectors>(
      "a2a_conformance_validate_vectors_json",
      "Validate a conformance-vector catalogue given as JSON text; returns `None` when it is accepted.\n\n"
      "# Errors\n\n"
      "`A2AConformanceError` with the refusal's stable `kind`.",
      {"json"});
}

}  // namespace verided::py::a2a
