// The validators' constructors, `validate` methods and representations, FieldValidationError,
// CrossFieldRule and StrictMode. Every method runs under the interpreter lock: the checks are
// short text computations.
#include "bindings/python/vantor/validators.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/engine_call.hpp"
#include "bindings/python/vantor/model_definition.hpp"
#include "core/text_forms.hpp"
#include "core/value.hpp"

namespace verided::py::vantor {

namespace {

namespace model = verided::vantor::model;

constexpr const char kFieldValidationErrorDoc[] =
    "A validation error for a single field.\n"
    "\n"
    "Returned (never raised) by the field validators when a value fails.\n"
    "\n"
    "Attributes:\n"
    "    field (str): The field that failed validation.\n"
    "    message (str): A human-readable error message.\n"
    "    validator (str): The name of the validator that produced the error.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "from verided import FieldValidationError\n"
    "\n"
    "error = FieldValidationError(\"email\", \"not a valid email\", \"email\")\n"
    "print(error.field)      # email\n"
    "print(error.message)    # not a valid email\n"
    "print(error.validator)  # email\n"
    "```";

// Shared by the text validators and RangeValidator, so it must stay true for both kinds of value.
constexpr const char kValidateDoc[] =
    "Validate a field value.\n"
    "\n"
    "Returns None if the value is valid, or a FieldValidationError if it is not.";

constexpr const char kCrossFieldRuleDoc[] =
    "A declarative rule that compares two fields of a model.\n"
    "\n"
    "Args:\n"
    "    field_a: The first field.\n"
    "    field_b: The second field.\n"
    "    comparison: One of \"lt\", \"lte\", \"gt\", \"gte\", \"eq\", \"neq\".\n"
    "    message: The message reported when the rule does not hold.";

constexpr const char kStrictModeDoc[] =
    "Caller-invoked pre-flight schema conformance check.\n"
    "\n"
    "``validate_insert`` and ``validate_update`` check a dict against a ModelDefinition\n"
    "(value types, required fields, unknown fields, read-only fields) whenever they are\n"
    "called, ``enable()`` or not. Unknown or non-writable keys are refused on every write\n"
    "anyway; this check also checks value types, which the write path does not.\n"
    "\n"
    "``enable()`` sets a process-wide flag that no write and no check reads: it changes no\n"
    "behaviour and remains so that existing callers do not break.";

// Starts with two line ends because define() joins it to a one-sentence summary, which it has to
// follow as a separate paragraph.
constexpr const char kSwitchNote[] =
    "\n"
    "\n"
    "The flag changes no behaviour: no write and no check reads it. It remains so that\n"
    "existing callers do not break.";

// ---- FieldValidationError

PyFieldValidationError make_field_error(std::string field, std::string message, std::string validator) {
  // The inner braces fill the framework's error record in the order field, message, validator; the
  // outer ones wrap it in the Python type. The texts are taken as given, so Python code can make
  // an error of its own.
  return PyFieldValidationError{{std::move(field), std::move(message), std::move(validator)}};
}

std::string error_field(const PyFieldValidationError& e) { return e.error.field; }
std::string error_message(const PyFieldValidationError& e) { return e.error.message; }
std::string error_validator(const PyFieldValidationError& e) { return e.error.validator; }

// The readable form: an error made from "email", "not a valid email" and "email" reads field
// 'email': not a valid email (email).
std::string error_str(const PyFieldValidationError& e) {
  return fmt::format("field '{}': {} ({})", e.error.field, e.error.message, e.error.validator);
}

// Unlike error_str, this labels the three parts and passes each one through string_debug.
std::string error_repr(const PyFieldValidationError& e) {
  using core::text_forms::string_debug;
  return fmt::format("FieldValidationError(field={}, message={}, validator={})", string_debug(e.error.field),
                     string_debug(e.error.message), string_debug(e.error.validator));
}

// Turns the framework's answer around for Python: an empty check means the value passed and
// becomes None, a filled one holds the error. The check is taken by value so that the error can be
// moved out of it.
std::optional<PyFieldValidationError> val_outcome(model::FieldCheck check) {
  if (!check) return std::nullopt;
  return PyFieldValidationError{std::move(*check)};
}

// ---- validators

template <class V>
std::optional<PyFieldValidationError> validate_text(const V& self, std::string_view field_name, std::string value) {
  // The text is moved into a core::Value, the form in which the framework validators take their
  // input. V can be any wrapper whose validator member accepts a field name and such a value.
  return val_outcome(self.validator.validate(field_name, core::Value(std::move(value))));
}

// Separate from validate_text because the value is a number: it reaches the framework as a double,
// so an int and a float are checked in the same way.
std::optional<PyFieldValidationError> validate_number(const PyRangeValidator& self, std::string_view field_name,
                                                      double value) {
  return val_outcome(self.validator.validate(field_name, core::Value(value)));
}

// Serves the wrappers that need no arguments. A wrapper with settings needs its own factory, as
// make_range shows.
template <class V>
V make_validator() {
  return V{};
}

// An omitted bound stays nullopt in the validator, which leaves that side open. The inner braces
// fill the framework validator, minimum first.
PyRangeValidator make_range(std::optional<double> min, std::optional<double> max) {
  return PyRangeValidator{{min, max}};
}

// The name belongs to the type, so the object is not read; the parameter is there because a getter
// is called with one. The returned view stays valid because kName points to a string literal.
template <class V>
std::string_view name_of(const V&) {
  return V::kName;
}

// Needs V::kClass, which PyRangeValidator does not have; that class prints its bounds through
// range_repr instead.
template <class V>
std::string repr_of(const V&) {
  return std::string(V::kClass) + "()";
}

// The class of a validator of text values: no constructor arguments, no state.
template <class V>
ClassDef<V> text_validator_class(const char* doc) {
  // The word template is required before each member because ClassDef<V> depends on V; without it
  // the compiler would read the following angle bracket as a less-than sign.
  return ClassDef<V>(V::kClass, doc)
      .template constructor<&make_validator<V>>()
      .template method<&validate_text<V>>("validate", kValidateDoc, {"field_name", "value"})
      .template getter<&name_of<V>>("name", "The validator's name.")
      .template repr<&repr_of<V>>();
}

// An open side is written as Python spells it: RangeValidator() reads RangeValidator(min=None,
// max=None).
std::string val_bound_text(const std::optional<double>& bound) {
  return bound ? core::text_forms::float_display(*bound) : "None";
}
std::string range_repr(const PyRangeValidator& self) {
  return "RangeValidator(min=" + val_bound_text(self.validator.min) + ", max=" + val_bound_text(self.validator.max) +
         ")";
}
// An open side is returned as nullopt, which Python sees as None, so it cannot be confused with a
// bound of 0.
std::optional<double> range_min(const PyRangeValidator& self) { return self.validator.min; }
std::optional<double> range_max(const PyRangeValidator& self) { return self.validator.max; }

// ---- CrossFieldRule

PyCrossFieldRule val_make_rule(std::string field_a, std::string field_b, std::string comparison, std::string message) {
  // Only stores the four texts; no field is compared here, and the object serves as a description
  // of the rule.
  return PyCrossFieldRule{std::move(field_a), std::move(field_b), std::move(comparison), std::move(message)};
}
// Puts the comparison between the two fields: "start", "end", "lt" and the message "bad order"
// read CrossFieldRule(start lt end, message=bad order).
std::string val_rule_repr(const PyCrossFieldRule& r) {
  return "CrossFieldRule(" + r.field_a + " " + r.comparison + " " + r.field_b + ", message=" + r.message + ")";
}

// ---- StrictMode

// Holds the interpreter lock throughout: a check of one dict against one model.
template <auto Check>
std::expected<void, ErrorValue> strict_check(const PyModelDefinition& model, DictArg data) {
  // The dict is first converted into the framework's own map of values. If a key or value cannot
  // be converted, that Python exception is handed on and the model check does not run.
  auto values = py_dict_to_value_map(data.dict.get());
  if (!values) return std::unexpected(pending_error());
  // Check is one of the two StrictMode functions, fixed at compile time, so insert and update
  // share the conversion and the error handling. The strict-mode flag is not consulted here.
  auto checked = Check(model.model, *values);
  // A refusal by the model check gets a prefix of its own, which tells it apart from a dict that
  // could not be converted above.
  if (!checked) return std::unexpected(engine_failure("strict validation failed", checked.error()));
  // Success carries no value, and the converted map is dropped: the check writes nothing and does
  // not change the caller's dict.
  return {};
}

constexpr const char kValidateInsertDoc[] =
    "Pre-flight check of an insert: unknown keys, missing required fields, value types and\n"
    "auto-managed fields, all reported at once.\n"
    "\n"
    "Args:\n"
    "    model: The model definition to validate against.\n"
    "    data: Dict of field to value.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: With descriptive messages when the data does not conform.";

// Unlike the insert text, this one does not mention missing required fields, since an update may
// name only some of them; it adds the primary key to what is refused.
constexpr const char kValidateUpdateDoc[] =
    "Pre-flight check of an update: unknown keys, the primary key and auto-managed fields,\n"
    "and value types, all reported at once.\n"
    "\n"
    "Args:\n"
    "    model: The model definition to validate against.\n"
    "    data: Dict of field to value.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: With descriptive messages when the data does not conform.";

// The switch holds a state, not a count: after two calls of enable(), one disable() clears it for
// the whole process.
void strict_enable() { model::StrictMode::set_enabled(true); }
void strict_disable() { model::StrictMode::set_enabled(false); }
bool strict_is_enabled() { return model::StrictMode::enabled(); }

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

using namespace vantor;

// The error class has a public constructor as well, so the names listed here are keyword arguments
// that Python callers may rely on.
ClassDef<PyFieldValidationError> PyClass<PyFieldValidationError>::define() {
  return ClassDef<PyFieldValidationError>("FieldValidationError", kFieldValidationErrorDoc)
      .constructor<&make_field_error>({"field", "message", "validator"})
      .getter<&error_field>("field", "The field that failed validation.")
      .getter<&error_message>("message", "A human-readable error message.")
      .getter<&error_validator>("validator", "The name of the validator that produced the error.")
      .str<&error_str>()
      .repr<&error_repr>();
}

// Only the docstring is given here; the class name, methods and representation come from
// text_validator_class. Another validator of this kind needs a wrapper with kClass, kName and
// validator, its VERIDED_PY_CLASS line, and a definition like this one.
ClassDef<PyUuidValidator> PyClass<PyUuidValidator>::define() {
  return text_validator_class<PyUuidValidator>("Validates a string in 8-4-4-4-12 hexadecimal UUID form.");
}

ClassDef<PyPhoneValidator> PyClass<PyPhoneValidator>::define() {
  return text_validator_class<PyPhoneValidator>(
      "Validates an international phone number: \"+\" followed by 7 to 15 digits;\n"
      "spaces, hyphens and parentheses are ignored.");
}

ClassDef<PyEmailValidator> PyClass<PyEmailValidator>::define() {
  return text_validator_class<PyEmailValidator>(
      "Validates an e-mail address: exactly one \"@\", non-empty local and domain\n"
      "parts, at least one \".\" in the domain.");
}

ClassDef<PyUrlValidator> PyClass<PyUrlValidator>::define() {
  return text_validator_class<PyUrlValidator>(
      "Validates a URL: an \"http://\" or \"https://\" scheme followed by a non-empty\n"
      "host.");
}

// Spelled out in full because it differs from the text validators in its constructor arguments,
// its numeric value and its two bound getters. Both bounds default to None, so either can be given
// alone by keyword.
ClassDef<PyRangeValidator> PyClass<PyRangeValidator>::define() {
  return ClassDef<PyRangeValidator>("RangeValidator",
                                    "Validates an int or float within inclusive bounds; NaN and infinities\n"
                                    "always fail. A bound of None leaves that side open.")
      .constructor<&make_range>({arg("min", none), arg("max", none)})
      .method<&validate_number>("validate", kValidateDoc, {"field_name", "value"})
      .getter<&name_of<PyRangeValidator>>("name", "The validator's name.")
      .getter<&range_min>("min", "The lower bound (inclusive), or None.")
      .getter<&range_max>("max", "The upper bound (inclusive), or None.")
      .repr<&range_repr>();
}

// The getters name the data members directly, which works because the texts lie in the wrapper
// itself. PyFieldValidationError keeps its texts one level deeper and so needs accessor functions.
ClassDef<PyCrossFieldRule> PyClass<PyCrossFieldRule>::define() {
  return ClassDef<PyCrossFieldRule>("CrossFieldRule", kCrossFieldRuleDoc)
      .constructor<&val_make_rule>({"field_a", "field_b", "comparison", "message"})
      .getter<&PyCrossFieldRule::field_a>("field_a", "The first field.")
      .getter<&PyCrossFieldRule::field_b>("field_b", "The second field.")
      .getter<&PyCrossFieldRule::comparison>("comparison", "The comparison operator.")
      .getter<&PyCrossFieldRule::message>("message", "The message reported when the rule does not hold.")
      .repr<&val_rule_repr>();
}

// No constructor is registered and each entry is a static method, so Python calls them on the
// class itself. The joined docstrings are static to keep their c_str() pointers valid after
// define() returns.
ClassDef<PyStrictMode> PyClass<PyStrictMode>::define() {
  static const std::string enable_doc = std::string("Set the process-wide strict-mode flag.") + kSwitchNote;
  static const std::string disable_doc = std::string("Clear the process-wide strict-mode flag.") + kSwitchNote;
  static const std::string is_enabled_doc = std::string("Whether the strict-mode flag is set.") + kSwitchNote;
  return ClassDef<PyStrictMode>("StrictMode", kStrictModeDoc)
      .static_method<&strict_enable>("enable", enable_doc.c_str())
      .static_method<&strict_disable>("disable", disable_doc.c_str())
      .static_method<&strict_is_enabled>("is_enabled", is_enabled_doc.c_str())
      .static_method<&strict_check<&verided::vantor::model::StrictMode::validate_insert>>("validate_insert", kValidateInsertDoc,
                                                                                 {"model", "data"})
      .static_method<&strict_check<&verided::vantor::model::StrictMode::validate_update>>("validate_update", kValidateUpdateDoc,
                                                                                 {"model", "data"});
}

}  // namespace verided::py
