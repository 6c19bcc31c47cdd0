/*
 * Gives the seven small value classes their Python behaviour. The functions in `zarn_values_ops`
 * build, read and print the plain structs, and each `PyClass<T>::define` hands them to a
 * `ClassDef` as template arguments under their Python names. Only `name_from_str` and
 * `make_finite` can refuse their input, by returning an `ErrorValue`; the other builders store
 * what they are given. The four kind-and-message classes share the `make_pair`, `pair_kind` and
 * `pair_message` templates, and three of them also share their whole definition through
 * `variant_class`.
 */
#include "bindings/python/zarn/zarn_values.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/zarn/zarn_args.hpp"
#include "core/text_forms.hpp"
#include "governance/errors.hpp"

namespace verided::py {

namespace zarn_values_ops {

using ::verided::vrix::DimensionName;
using zarn::PyDegenerateWarning;
using zarn::PyDimensionName;
using zarn::PyDimensionVerdict;
using zarn::PyEnvelopeWarning;
using zarn::PyFiniteF64;
using zarn::PyGovernanceErrorValue;
using zarn::PyMonotonicTighteningError;

constexpr const char* kNameDoc =
    "One of the five constraint dimension names: Financial, Operational, Temporal, DataAccess,\n"
    "Communication.";
constexpr const char* kVerdictDoc = "The result of evaluating a single constraint dimension.";
constexpr const char* kFiniteDoc =
    "A finite float that rejects NaN and Infinity.\n"
    "\n"
    "Used for governance financial and numeric fields, so that non-finite values cannot bypass\n"
    "governance checks. Raises ValueError if the value is NaN or Infinity.";
constexpr const char* kDegenerateDoc =
    "An envelope so restrictive that the agent cannot do useful work in the given dimension.\n"
    "\n"
    "Example: ZarnDegenerateWarning(\"Financial\", \"budget $0.05, cannot afford a single LLM call\").";
constexpr const char* kEnvelopeWarningDoc =
    "An advisory warning from degenerate-envelope validation.\n"
    "\n"
    "Not an error: a degenerate envelope may be what the operator wants (a deny-all role), but\n"
    "the warning helps operators find configuration mistakes.\n"
    "Example: ZarnEnvelopeWarning(\"ZeroFinancialLimit\", \"max_transaction_cents = 0\").";
constexpr const char* kErrorDoc =
    "The top-level governance error as a value: the engine error's variant name and message.\n"
    "\n"
    "Example: ZarnGovernanceError(\"Address\", \"address is empty\").";
constexpr const char* kTighteningDoc =
    "A child envelope that widens (is more permissive than) its parent, as a value.\n"
    "\n"
    "Example: ZarnMonotonicTighteningError(\"FinancialWidening\", \"child exceeds parent\").";

// ---- ZarnDimensionName ----

template <DimensionName N>
PyDimensionName named() {
  // `static_method` takes its function as a template argument, so the dimension is a template
  // parameter too: `define` names five instantiations, and Python calls each without an argument.
  return {N};
}
std::vector<PyDimensionName> all_names() {
  // A new list on each call. A further dimension has to be added here, as a static method in
  // `define`, in the list inside the message of `name_from_str` and in `kNameDoc`, since none of
  // these is derived from the enum.
  return {{DimensionName::Financial},
          {DimensionName::Operational},
          {DimensionName::Temporal},
          {DimensionName::DataAccess},
          {DimensionName::Communication}};
}
Result<PyDimensionName, ErrorValue> name_from_str(std::string_view s) {
  // The accepted spellings are decided by `match_dimension_name` alone; an empty optional means
  // that no dimension matched.
  if (auto name = ::verided::vrix::match_dimension_name(s)) return PyDimensionName{*name};
  // The message repeats the refused text and lists the names by hand, so it does not follow a
  // change in the matcher by itself.
  return unexpected(value_error(fmt::format(
      "unknown dimension name: '{}' (expected one of: financial, operational, temporal, data_access, communication)",
      s)));
}
std::string name_text(const PyDimensionName& self) { return std::string(::verided::vrix::json_name(self.name)); }
std::string name_repr(const PyDimensionName& self) {
  // Uses the same `json_name` spelling as `name_text`, so str and repr cannot disagree about the
  // name.
  return fmt::format("ZarnDimensionName('{}')", ::verided::vrix::json_name(self.name));
}
// Compares the enumerators, not the objects, so two separately built values of one dimension are
// equal. Of the classes defined here only this one registers an equality.
bool name_equal(const PyDimensionName& a, const PyDimensionName& b) { return a.name == b.name; }

// ---- ZarnDimensionVerdict ----

PyDimensionVerdict make_verdict(std::string dimension, std::string zone, std::string detail) {
  // The three texts are kept as given: `dimension` is not checked against the five names, nor
  // `zone` against a list of zones.
  return {std::move(dimension), std::move(zone), std::move(detail)};
}
std::string verdict_dimension(const PyDimensionVerdict& self) { return self.dimension; }
std::string verdict_zone(const PyDimensionVerdict& self) { return self.zone; }
std::string verdict_detail(const PyDimensionVerdict& self) { return self.detail; }
std::string verdict_str(const PyDimensionVerdict& self) {
  // For example dimension "Financial", zone "held" and detail "over limit" print as "Financial:
  // held (over limit)".
  return fmt::format("{}: {} ({})", self.dimension, self.zone, self.detail);
}
std::string verdict_repr(const PyDimensionVerdict& self) {
  return fmt::format("ZarnDimensionVerdict(dimension='{}', zone='{}', detail='{}')", self.dimension, self.zone,
                     self.detail);
}

// ---- ZarnFiniteF64 ----

Result<PyFiniteF64, ErrorValue> make_finite(double value) {
  // Keeps the rule of the class: NaN and both infinities are refused, while zero and negative
  // numbers pass. The check stands only in this constructor function; C++ code that fills a
  // `PyFiniteF64` directly has to make it itself.
  if (!std::isfinite(value)) {
    // The engine's error is built only for its `message()`. Python thus reads the wording of an
    // `EnvelopeError`, but receives it as a ValueError.
    governance::EnvelopeError refused{governance::EnvelopeError::Kind::NaNOrInf,
                                      "non-finite value: " + core::text_forms::float_display(value)};
    return unexpected(value_error(refused.message()));
  }
  return PyFiniteF64{value};
}
double finite_value(const PyFiniteF64& self) { return self.value; }
std::string finite_text(const PyFiniteF64& self) { return core::text_forms::float_display(self.value); }
// Wraps `finite_text`, so the number reads the same in str and repr.
std::string finite_repr(const PyFiniteF64& self) { return fmt::format("ZarnFiniteF64({})", finite_text(self)); }

// `float(x)`: setting `__float__` on the finished type fills its number slot. The method is
// reachable only through this class, so `self` is always one of its instances.
PyObject* finite_float(PyObject* self, PyObject*) {
  // Returns a new reference, or null with a Python exception set if the float cannot be allocated.
  // The unnamed second parameter is null under METH_NOARGS.
  return PyFloat_FromDouble(Instance<PyFiniteF64>::of(self)->value().value);
}
// Has static storage because the descriptor keeps a pointer to this record instead of copying it;
// the record must outlive every descriptor made from it.
PyMethodDef kFiniteFloatDef{"__float__", &finite_float, METH_NOARGS, "The stored number as a float."};
// Returns a new reference to a method descriptor, or null with an exception set on failure.
// `define` passes this function, not a finished object, to `class_attr`.
PyObject* finite_float_descriptor() { return PyDescr_NewMethod(&PyBaseObject_Type, &kFiniteFloatDef); }

// ---- the kind-and-message values ----

template <class T>
T make_pair(std::string kind, std::string message) {
  // The fields belong to the base `KindAndMessage`, so setting them by name lets one template
  // serve all four types. Any text is accepted as the kind, including an empty one.
  T out;
  out.kind = std::move(kind);
  out.message = std::move(message);
  return out;
}
template <class T>
std::string pair_kind(const T& self) {
  // A template rather than a function on the base, so that each class registers a getter whose
  // parameter is its own type.
  return self.kind;
}
template <class T>
std::string pair_message(const T& self) {
  return self.message;
}
// Shows the kind as well as the message: "Financial" and "no budget" print as "Financial: no
// budget". The other three kind-and-message classes print the message alone.
std::string degenerate_str(const PyDegenerateWarning& self) { return fmt::format("{}: {}", self.kind, self.message); }
std::string degenerate_repr(const PyDegenerateWarning& self) {
  // The field is `kind` in C++ but is labelled `dimension` here, to match the constructor argument
  // and the getter of this class.
  return fmt::format("ZarnDegenerateWarning(dimension='{}', message='{}')", self.kind, self.message);
}
std::string envelope_warning_repr(const PyEnvelopeWarning& self) {
  // This and the two functions below differ only in the class name they print; each is passed to
  // `variant_class` as its `Repr`.
  return fmt::format("ZarnEnvelopeWarning(variant='{}', message='{}')", self.kind, self.message);
}
std::string error_repr(const PyGovernanceErrorValue& self) {
  return fmt::format("ZarnGovernanceError(variant='{}', message='{}')", self.kind, self.message);
}
std::string tightening_repr(const PyMonotonicTighteningError& self) {
  return fmt::format("ZarnMonotonicTighteningError(variant='{}', message='{}')", self.kind, self.message);
}

// The three classes that show their message alone and name their kind `variant`.
template <class T, auto Repr>
ClassDef<T> variant_class(const char* name, const char* doc) {
  // `ClassDef<T>` depends on `T`, so each chained call needs the word `template`; without it the
  // compiler would read the following `<` as a comparison. The argument names must stay in the
  // order of the parameters of `make_pair`, kind first: both are strings, so a swap would still
  // compile.
  return ClassDef<T>(name, doc)
      .template constructor<&make_pair<T>>({"variant", "message"})
      .template getter<&pair_kind<T>>("variant", "The variant name.")
      .template getter<&pair_message<T>>("message", "The message.")
      .template str<&pair_message<T>>()
      .template repr<Repr>();
}

}  // namespace zarn_values_ops

ClassDef<zarn::PyDimensionName> PyClass<zarn::PyDimensionName>::define() {
  using namespace zarn_values_ops;
  // No constructor is registered: this definition offers the five named methods, `all` and
  // `from_str` as the ways to obtain a value. Of these only `from_str` takes an argument and can
  // fail.
  return ClassDef<zarn::PyDimensionName>("ZarnDimensionName", kNameDoc)
      .static_method<&named<DimensionName::Financial>>("financial", "The financial dimension.")
      .static_method<&named<DimensionName::Operational>>("operational", "The operational dimension.")
      .static_method<&named<DimensionName::Temporal>>("temporal", "The temporal dimension.")
      .static_method<&named<DimensionName::DataAccess>>("data_access", "The data-access dimension.")
      .static_method<&named<DimensionName::Communication>>("communication", "The communication dimension.")
      .static_method<&all_names>("all", "The five dimensions in canonical order.")
      .static_method<&name_from_str>("from_str", "Reads a dimension name written exactly in lower case.", {"s"})
      .str<&name_text>()
      .repr<&name_repr>()
      .equality<&name_equal>();
}

ClassDef<zarn::PyDimensionVerdict> PyClass<zarn::PyDimensionVerdict>::define() {
  using namespace zarn_values_ops;
  // The argument names follow the parameter order of `make_verdict`. All three are strings, so the
  // compiler would not notice if two of them changed places.
  return ClassDef<zarn::PyDimensionVerdict>("ZarnDimensionVerdict", kVerdictDoc)
      .constructor<&make_verdict>({"dimension", "zone", "detail"})
      .getter<&verdict_dimension>("dimension", "The evaluated dimension.")
      .getter<&verdict_zone>("zone", "The zone for that dimension.")
      .getter<&verdict_detail>("detail", "What the evaluation found.")
      .str<&verdict_str>()
      .repr<&verdict_repr>();
}

ClassDef<zarn::PyFiniteF64> PyClass<zarn::PyFiniteF64>::define() {
  using namespace zarn_values_ops;
  // The constructor returns a `Result`, so a refused number yields an error and no instance.
  // `value` and `float(x)` read the same stored double.
  return ClassDef<zarn::PyFiniteF64>("ZarnFiniteF64", kFiniteDoc)
      .constructor<&make_finite>({"value"})
      .getter<&finite_value>("value", "The stored number.")
      .class_attr("__float__", &finite_float_descriptor)
      .str<&finite_text>()
      .repr<&finite_repr>();
}

ClassDef<zarn::PyDegenerateWarning> PyClass<zarn::PyDegenerateWarning>::define() {
  using namespace zarn_values_ops;
  using T = zarn::PyDegenerateWarning;
  // Written out instead of using `variant_class`, because this class calls its kind `dimension`
  // and includes it in str.
  return ClassDef<T>("ZarnDegenerateWarning", kDegenerateDoc)
      .constructor<&make_pair<T>>({"dimension", "message"})
      .getter<&pair_kind<T>>("dimension", "The degenerate dimension.")
      .getter<&pair_message<T>>("message", "Why the dimension is degenerate.")
      .str<&degenerate_str>()
      .repr<&degenerate_repr>();
}

ClassDef<zarn::PyEnvelopeWarning> PyClass<zarn::PyEnvelopeWarning>::define() {
  using namespace zarn_values_ops;
  return variant_class<zarn::PyEnvelopeWarning, &envelope_warning_repr>("ZarnEnvelopeWarning", kEnvelopeWarningDoc);
}

ClassDef<zarn::PyGovernanceErrorValue> PyClass<zarn::PyGovernanceErrorValue>::define() {
  using namespace zarn_values_ops;
  // The Python name leaves out the `Value` of the C++ type; the repr prints the Python name.
  return variant_class<zarn::PyGovernanceErrorValue, &error_repr>("ZarnGovernanceError", kErrorDoc);
}

ClassDef<zarn::PyMonotonicTighteningError> PyClass<zarn::PyMonotonicTighteningError>::define() {
  using namespace zarn_values_ops;
  return variant_class<zarn::PyMonotonicTighteningError, &tightening_repr>("ZarnMonotonicTighteningError",
                                                                           kTighteningDoc);
}

}  // namespace verided::py
