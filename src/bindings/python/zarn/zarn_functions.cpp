/*
 * Implements three module functions that work on constraint envelopes. The intersection takes two
 * JSON texts, parses both, combines them and returns JSON, while the split and its check take
 * Python envelope and request objects and unwrap them for the native calls. Native failures come
 * back as error values and are turned into ValueError or its subclass. The three functions at the
 * end pair these implementations with their Python names, help texts and argument names.
 */
#include "bindings/python/zarn/zarn_functions.hpp"

#include <string>
#include <utility>

#include <vector>

#include "bindings/python/dravel/envelope.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/plan/tracker.hpp"
#include "bindings/python/zarn/zarn_exceptions.hpp"
#include "pellix/l3/envelope_split.hpp"
#include "vrix/intersection.hpp"

namespace verided::py::zarn {

namespace zarn_functions_ops {

using ::verided::vrix::constraints::ConstraintEnvelope;

// The name is the Python argument's own, so a malformed second document is reported as "invalid
// b_json: ..." and the caller can tell which input to correct.
Result<ConstraintEnvelope, ErrorValue> read_envelope_arg(std::string_view name, std::string_view json) {
  auto envelope = ConstraintEnvelope::deserialize(json);
  if (!envelope) {
    return unexpected(value_error("invalid " + std::string(name) + ": " + envelope.error().to_string()));
  }
  return std::move(*envelope);
}

// Two restrictive allow-lists with nothing in common are refused with their own exception,
// a ValueError, so that callers written against the plain refusal keep working.
Result<std::string, ErrorValue> intersect(std::string_view a_json, std::string_view b_json) {
  // Arguments are read in order and the first failure returns at once, so when both documents are
  // malformed the error names a_json.
  auto a = read_envelope_arg("a_json", a_json);
  if (!a) return unexpected(std::move(a.error()));
  auto b = read_envelope_arg("b_json", b_json);
  if (!b) return unexpected(std::move(b.error()));
  auto both = ::verided::vrix::constraints::intersect_envelopes(*a, *b);
  if (!both) {
    // as gives null for any other kind of error. This test has to come before the general return
    // below, which would otherwise report disjoint lists as a plain ValueError. For example,
    // allow-lists holding only "read" and only "write" share no entry and take this branch.
    if (both.error().as<::verided::vrix::errors::DisjointAllowList>() != nullptr) {
      return unexpected(custom_error(kEnvelopeIntersectionError, both.error().message()));
    }
    return unexpected(value_error(both.error().message()));
  }
  return both->to_json();
}

using dravel::PyConstraintEnvelope;
using plan::PyAllocationRequest;

// The requests arrive as copies taken under each object's shared borrow; the parent stays
// borrowed for the whole call, so no other thread changes it mid-split.
std::vector<::verided::pellix::l3::AllocationRequest> native_requests(std::vector<PyAllocationRequest> requests) {
  std::vector<::verided::pellix::l3::AllocationRequest> out;
  out.reserve(requests.size());
  // Moving is fine because the vector was passed by value and belongs to this function. The order
  // is kept, which split relies on to return children in request order.
  for (auto& request : requests) out.push_back(std::move(request.request));
  return out;
}

// Unwraps the arguments, lets the native split do the work and wraps the children. The parent is
// taken as const, so its own envelope is not reduced by the call.
Result<std::vector<PyConstraintEnvelope>, ErrorValue> split(const PyConstraintEnvelope& parent,
                                                            std::vector<PyAllocationRequest> requests,
                                                            double reserve_pct) {
  // reserve_pct is a fraction despite its name: a quarter is passed as 0.25, not 25.
  auto children =
      ::verided::pellix::l3::split_envelope(parent.envelope, native_requests(std::move(requests)), reserve_pct);
  if (!children) return unexpected(value_error(children.error().message()));
  std::vector<PyConstraintEnvelope> out;
  out.reserve(children->size());
  // The children are moved into their wrappers one by one, in the order the split returned them,
  // so the list lines up with the requests.
  for (auto& child : *children) out.push_back(PyConstraintEnvelope{std::move(child)});
  return out;
}

// Takes the same arguments as split and converts them the same way, but calls the native check, so
// no children are built.
Result<void, ErrorValue> validate(const PyConstraintEnvelope& parent, std::vector<PyAllocationRequest> requests,
                                  double reserve_pct) {
  auto checked =
      ::verided::pellix::l3::validate_split(parent.envelope, native_requests(std::move(requests)), reserve_pct);
  if (!checked) return unexpected(value_error(checked.error().message()));
  // The empty success value reaches Python as None; a refusal has already left as a ValueError
  // above.
  return {};
}

}  // namespace zarn_functions_ops

// The names in the last argument are the Python keywords for the parameters of split, so both
// lists must keep the same order and length.
PyMethodDef* split_envelope() {
  return function_def<&zarn_functions_ops::split>(
      "split_envelope",
      "Splits a parent envelope into child envelopes according to allocation requests.\n"
      "\n"
      "Args:\n"
      "    parent: The parent ConstraintEnvelope.\n"
      "    requests: A list of AllocationRequest objects.\n"
      "    reserve_pct: The fraction of budget reserved for the parent (0.0 to 1.0).\n"
      "\n"
      "Returns:\n"
      "    A list of child ConstraintEnvelope objects, one per request, in request order.\n"
      "\n"
      "Raises ValueError when the split is refused.",
      {"parent", "requests", "reserve_pct"});
}

PyMethodDef* validate_split() {
  return function_def<&zarn_functions_ops::validate>(
      "validate_split", "Validates a split without applying it. Returns None if valid, or raises ValueError.",
      {"parent", "requests", "reserve_pct"});
}

// The help text is a contract for callers: it states how each kind of limit is combined and which
// exception to expect, so a change in the intersection rules has to be reflected here.
PyMethodDef* zarn_intersect_envelopes() {
  return function_def<&zarn_functions_ops::intersect>(
      "zarn_intersect_envelopes",
      "Computes the monotonic intersection of two trust-protocol constraint envelopes.\n"
      "\n"
      "Both inputs are JSON strings of a five-dimensional constraint envelope; the result is\n"
      "the JSON of a new envelope no wider than either input on any dimension: numeric limits\n"
      "take the minimum, allow-lists the set intersection, deny-lists the set union, boolean\n"
      "flags the OR (true if either requires), and the signature is cleared (the intersection\n"
      "is unsigned).\n"
      "\n"
      "An allow-list intersection that comes out empty is refused rather than returned: an\n"
      "empty `allowed_operations` or `allowed_data_sources` is read downstream as \"no\n"
      "restriction\" and would make the meet of two restrictive parents the widest envelope.\n"
      "An empty list written in an input still means unrestricted and never triggers the\n"
      "refusal.\n"
      "\n"
      "Raises EnvelopeIntersectionError (a ValueError) when two restrictive allow-lists are\n"
      "disjoint, naming both lists, and ValueError when either document is malformed or a\n"
      "numeric dimension is outside its domain (a non-finite or out-of-range gradient\n"
      "threshold).",
      {"a_json", "b_json"});
}

}  // namespace verided::py::zarn
