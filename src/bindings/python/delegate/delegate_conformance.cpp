/*
 * Exposes conformance vectors to Python, with JSON text as the one route in and out. `from_dict`
 * first dumps its object to text and then shares `read_vector` with `from_json`, while `to_dict`
 * loads what `to_json` wrote, so both forms obey the same schema and spelling. The built-in suite
 * is fetched through `built_in`, which serves the object list and the JSON array alike. Schema and
 * set failures become DelegateConformanceError, whereas errors raised by Python's own conversion
 * pass through unchanged.
 */
#include "bindings/python/delegate/delegate_conformance.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bindings/python/delegate/delegate_exceptions.hpp"
#include "bindings/python/delegate/record_class.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "core/json/skip_depth.hpp"
#include "delegate/runtime/record_debug.hpp"

namespace verided::py::delegate {

namespace delegate_conformance_ops {

namespace rt = ::verided::delegate::runtime;

// Parses and validates in one step, so a vector object is made only from text the runtime
// accepted. `form` names the caller's input in the message: a bad dict gives "invalid
// DelegateConformanceVector dict: ..." and bad text gives "invalid DelegateConformanceVector json:
// ...".
Result<PyDelegateConformanceVector, ErrorValue> read_vector(std::string_view text, std::string_view form) {
  // Has to be a named object that lives through the parse below. An unnamed temporary would be
  // destroyed at its own semicolon, before `from_json` runs, and would have no effect on it.
  const core::json::SkipAnyDepth any_depth;
  auto vector = rt::ConformanceVector::from_json(text);
  if (!vector) {
    return unexpected(custom_error(kDelegateConformanceError, "invalid DelegateConformanceVector " + std::string(form) +
                                                                  ": " + vector.error().to_string()));
  }
  return PyDelegateConformanceVector{std::move(*vector)};
}

// Going through text gives up a little speed for having a single validator. An object that cannot
// be dumped ends here with the dump's own error and does not reach the schema.
Result<PyDelegateConformanceVector, ErrorValue> from_dict(PyRef obj) {
  auto text = record_class_ops::dumps_text(obj.get());
  if (!text) return unexpected(std::move(text.error()));
  return read_vector(*text, "dict");
}

Result<PyDelegateConformanceVector, ErrorValue> from_json(std::string s) { return read_vector(s, "json"); }

// Serialises the wire form of the vector and not the struct itself, so the layout of the C++ type
// can change without changing the emitted bytes.
std::string to_json(const PyDelegateConformanceVector& self) { return rt::to_json(self.vector.to_wire()); }

// Builds a fresh Python value on each call, so a caller may edit the returned dict without
// touching the vector.
Result<PyRef, ErrorValue> to_dict(const PyDelegateConformanceVector& self) {
  PyRef value = pycall::json_loads(to_json(self));
  // A null reference means that Python has already set an exception. `pending_error` hands on that
  // exception, where a new one would hide the cause.
  if (!value) return unexpected(pending_error());
  return value;
}

std::string vector_id(const PyDelegateConformanceVector& self) { return self.vector.id; }
std::string vector_anchor(const PyDelegateConformanceVector& self) { return self.vector.spec_anchor.section(); }
std::string vector_given(const PyDelegateConformanceVector& self) { return self.vector.given; }
std::string vector_behaviour(const PyDelegateConformanceVector& self) { return self.vector.behaviour; }
// Converts the outcome through the runtime's `name`, the same closed set of spellings that Python
// code compares against, and copies it into a string of its own.
std::string vector_expected(const PyDelegateConformanceVector& self) { return std::string(rt::name(self.vector.expected)); }
std::string vector_repr(const PyDelegateConformanceVector& self) {
  return "DelegateConformanceVector(" + rt::debug_text(self.vector) + ")";
}

// Fetching the suite can itself fail, and both callers need the same translation of that failure.
// Keeping it here means the object list and the JSON array cannot report it differently.
Result<std::vector<rt::ConformanceVector>, ErrorValue> built_in() {
  auto vectors = rt::spec_vectors();
  if (!vectors) return unexpected(custom_error(kDelegateConformanceError, vectors.error().message()));
  return std::move(*vectors);
}

// Asks for the suite again on each call and moves the vectors out of that local result, so the
// Python objects own their data. The loop keeps the order of the set.
Result<std::vector<PyDelegateConformanceVector>, ErrorValue> spec_vectors() {
  auto vectors = built_in();
  if (!vectors) return unexpected(std::move(vectors.error()));
  std::vector<PyDelegateConformanceVector> out;
  out.reserve(vectors->size());
  for (auto& v : *vectors) out.push_back(PyDelegateConformanceVector{std::move(v)});
  return out;
}

// Serialises the runtime vectors directly, without the Python wrappers, so the text does not
// depend on how the objects are exposed.
Result<std::string, ErrorValue> vectors_json() {
  auto vectors = built_in();
  if (!vectors) return unexpected(std::move(vectors.error()));
  return rt::vectors_json(*vectors);
}

// Strips the wrappers because the runtime validates a vector of its own type. The parameter is
// taken by value, so moving out of it empties only this call's list.
Result<void, ErrorValue> validate_set(std::vector<PyDelegateConformanceVector> vectors) {
  std::vector<rt::ConformanceVector> copies;
  copies.reserve(vectors.size());
  for (auto& v : vectors) copies.push_back(std::move(v.vector));
  // One error is reported, not a list of them: in a set with two duplicate ids the caller learns
  // of the second pair only after mending the first. An empty list skips the loop above and is
  // passed on as an empty set.
  if (auto valid = rt::validate_vector_set(copies); !valid) {
    return unexpected(custom_error(kDelegateConformanceError, valid.error().message()));
  }
  return {};
}

constexpr const char kClassDoc[] =
    "Python wrapper for the Delegate runtime's `ConformanceVector`: a spec-§-anchored,\n"
    "behavioural-only assertion with a closed-taxonomy outcome (Accept, Reject,\n"
    "EscalateToHuman).";
constexpr const char kFromDictDoc[] =
    "Construct from a dict of the canonical shape, through the runtime's validating schema.\n"
    "Raises ``DelegateConformanceError`` (a ``ValueError``) on a shape mismatch, a malformed\n"
    "spec-§ anchor or an empty required field.";
constexpr const char kFromJsonDoc[] =
    "Construct from the canonical JSON string. Raises ``DelegateConformanceError`` on a\n"
    "parse/shape mismatch or a schema rejection.";
constexpr const char kToDictDoc[] = "Serialize to a dict via the canonical form.";
constexpr const char kToJsonDoc[] = "Serialize to the canonical JSON string: the byte form the runtime emits and fixtures pin.";

}  // namespace delegate_conformance_ops

// The function is a template argument, so the conversion code is generated for its exact
// signature. The returned pointer is what the module's function table takes.
PyMethodDef* delegate_spec_vectors() {
  return function_def<&delegate_conformance_ops::spec_vectors>(
      "delegate_spec_vectors", "The published Tessel-spec behavioural conformance suite, as vector objects in set order.");
}

// The name given in the last argument makes `vectors` usable as a keyword, and it must keep pace
// with the single parameter of `validate_set`.
PyMethodDef* delegate_validate_vector_set() {
  return function_def<&delegate_conformance_ops::validate_set>(
      "delegate_validate_vector_set",
      "Validate a set of conformance vectors: each vector's required fields, then unique ids\n"
      "(exact comparison). Returns None for a valid set (an empty one included); raises\n"
      "``DelegateConformanceError`` with the first failure otherwise.",
      {"vectors"});
}

PyMethodDef* delegate_conformance_vectors_json() {
  return function_def<&delegate_conformance_ops::vectors_json>(
      "delegate_conformance_vectors_json",
      "The built-in suite as one JSON array text without white space: the whole-set byte-parity\n"
      "anchor from which fixtures are generated.");
}

}  // namespace verided::py::delegate

namespace verided::py {

ClassDef<delegate::PyDelegateConformanceVector> PyClass<delegate::PyDelegateConformanceVector>::define() {
  using namespace delegate::delegate_conformance_ops;
  // Without a constructor, Python gets vectors from `from_dict`, `from_json` or the built-in
  // suite. The five properties have no setters, so a vector that passed the schema cannot be
  // altered into one that would not.
  return ClassDef<delegate::PyDelegateConformanceVector>("DelegateConformanceVector", kClassDoc)
      .not_instantiable()
      .static_method<&from_dict>("from_dict", kFromDictDoc, {"obj"})
      .static_method<&from_json>("from_json", kFromJsonDoc, {"s"})
      .method<&to_dict>("to_dict", kToDictDoc)
      .method<&to_json>("to_json", kToJsonDoc)
      .getter<&vector_id>("id", "The vector's unique id (e.g. ``DV-5-001``).")
      .getter<&vector_anchor>("spec_anchor", "The bare dotted-decimal Tessel-spec section number (e.g. ``12``).")
      .getter<&vector_given>("given", "The scenario the vector sets up, in plain spec language.")
      .getter<&vector_behaviour>("behaviour", "The spec-numbered behaviour the runtime MUST exhibit.")
      .getter<&vector_expected>("expected", "The expected outcome: \"Accept\", \"Reject\" or \"EscalateToHuman\".")
      .repr<&vector_repr>();
}

}  // namespace verided::py
