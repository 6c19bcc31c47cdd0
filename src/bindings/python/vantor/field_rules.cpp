// ValidationLayer (rules per model and field, custom rules over Python callables, record
// validation), LengthValidator and PatternValidator.
#include "bindings/python/vantor/field_rules.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/vantor/validators.hpp"
#include "core/text_forms.hpp"

namespace verided::py::vantor {

namespace {

namespace validation = verided::vantor::validation;
namespace model = verided::vantor::model;

// Python shows this text as the class's documentation. In its example "A" has one character, below
// the min_length of 2, so the returned list holds a failure for "name".
constexpr const char kValidationLayerDoc[] =
    "Custom validation rules for Vantor model fields.\n"
    "\n"
    "Register rules per model/field and validate data before database operations.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "layer = ValidationLayer()\n"
    "layer.add_rule(\"User\", \"name\", \"min_length\", 2)\n"
    "layer.add_rule(\"User\", \"name\", \"max_length\", 100)\n"
    "layer.add_rule(\"User\", \"status\", \"one_of\", [\"active\", \"inactive\"])\n"
    "errors = layer.validate(\"User\", {\"name\": \"A\"})\n"
    "```";

// The five rule names listed here are written out again in rule_of, both in its comparisons and in
// its error message. A new rule type has to be added in all of these places.
constexpr const char kAddRuleDoc[] =
    "Add a validation rule for a model field.\n"
    "\n"
    "Args:\n"
    "    model: The model name.\n"
    "    field: The field name.\n"
    "    rule_type: One of \"min_length\", \"max_length\", \"pattern\", \"range\", \"one_of\".\n"
    "    value: The rule parameter: an int for min_length/max_length, a str for pattern,\n"
    "        [min, max] for range, a list of str for one_of.";

// The outcomes promised for False, a raising callable and a result that is not a bool are produced
// by custom_rule_check. Its wording and this text have to change together.
constexpr const char kAddCustomRuleDoc[] =
    "Add a custom validation rule backed by a Python callable.\n"
    "\n"
    "The callable is invoked with the field's value every time ``validate()`` runs for\n"
    "the model and must return a ``bool``: ``True`` accepts, ``False`` rejects with\n"
    "``error_message``. The rule fails closed: a value is reported invalid when the\n"
    "callable returns ``False``, when it raises (the exception's message is reported),\n"
    "or when it returns something that is not a ``bool`` (the message names the\n"
    "returned type). A field that is absent or ``None`` does not reach the callable.\n"
    "\n"
    "The callable runs on whichever thread calls ``validate()``, holding the interpreter\n"
    "lock for the call, so it should be short and must not wait for a thread that needs\n"
    "the lock.\n"
    "\n"
    "Args:\n"
    "    model: The model name.\n"
    "    field: The field name.\n"
    "    callable: Called as ``callable(value) -> bool``.\n"
    "    error_message: The failure message when the callable returns ``False``.\n"
    "\n"
    "Raises:\n"
    "    TypeError: if ``callable`` is not callable.";

// The three keys named here are the ones failure_dict writes. Python callers look them up by name,
// so renaming one there breaks them.
constexpr const char kLayerValidateDoc[] =
    "Validate data against registered rules.\n"
    "\n"
    "Args:\n"
    "    model: The model name.\n"
    "    data: Dict of field values.\n"
    "\n"
    "Returns:\n"
    "    A list of validation error dicts, each with \"field\", \"rule\" and \"message\";\n"
    "    an empty list means the data is valid.";

// Shared by LengthValidator and PatternValidator, whose validate methods take the same two
// arguments and give the same kind of result.
constexpr const char kFieldValidateDoc[] =
    "Validate a field value.\n"
    "\n"
    "Args:\n"
    "    field_name: The name of the field being validated.\n"
    "    value: The string value to validate.\n"
    "\n"
    "Returns:\n"
    "    None if valid, or a FieldValidationError if invalid.";

// In the example "Al" has exactly 2 characters and passes because the minimum is inclusive, while
// "A" has 1 and fails.
constexpr const char kLengthValidatorDoc[] =
    "Validates that a string value's length is within bounds.\n"
    "\n"
    "Args:\n"
    "    min: Inclusive minimum length in characters, or None for no lower bound.\n"
    "    max: Inclusive maximum length in characters, or None for no upper bound.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "v = LengthValidator(min=2, max=50)\n"
    "assert v.validate(\"name\", \"Al\") is None\n"
    "err = v.validate(\"name\", \"A\")  # FieldValidationError\n"
    "```";

// The doubled backslashes are C++ escapes, so Python's help shows the pattern with single ones.
// The ValueError mentioned here is raised by make_pattern when the object is built, not later by
// validate.
constexpr const char kPatternValidatorDoc[] =
    "Validates that a string value matches a regular expression.\n"
    "\n"
    "The pattern must match somewhere within the string (partial match).\n"
    "Anchor it with ``^`` and ``$`` to require a full match. An invalid pattern\n"
    "raises ``ValueError``.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "v = PatternValidator(r\"^\\d{3}-\\d{4}$\")\n"
    "assert v.validate(\"phone\", \"123-4567\") is None\n"
    "err = v.validate(\"phone\", \"abc-defg\")  # FieldValidationError\n"
    "```";

// ---- rule parameters

std::expected<std::uint64_t, ErrorValue> rule_length(PyObject* value) {
  // A failed load leaves a Python exception set. pending_error turns it into the returned error,
  // so the caller sees the loader's own exception and not a text made up here.
  Loader<std::uint64_t> n;
  if (!n.load(value)) return std::unexpected(pending_error());
  return n.value;
}

// Used for the pattern parameter and for each element of a one_of list, so both accept and refuse
// the same Python objects.
std::expected<std::string, ErrorValue> rule_text(PyObject* value) {
  Loader<std::string> text;
  if (!text.load(value)) return std::unexpected(pending_error());
  // The loader is a local that is about to go away, so its string is moved out instead of copied.
  return std::move(text.value);
}

// Reads a two-element list into a Range of doubles; [1, 10] becomes low 1.0 and high 10.0.
std::expected<validation::Range, ErrorValue> rule_range(PyObject* value) {
  // The list check has to come first, because the size and item calls below set an error of their
  // own on an object that is not a list. A tuple is refused here with a TypeError.
  if (!PyList_Check(value)) return std::unexpected(type_error("range rule value must be a list [min, max]"));
  // Once the size is known to be 2, the reads of items 0 and 1 are in range. A list of the wrong
  // length is a ValueError, whereas a wrong container is a TypeError.
  if (PyList_Size(value) != 2)
    return std::unexpected(value_error("range rule value must be a list [min, max] with exactly 2 elements"));
  Loader<double> low, high;
  // The second element is loaded only if the first one succeeded, so at most one Python exception
  // is pending when the error is taken.
  if (!low.load(PyList_GetItem(value, 0)) || !high.load(PyList_GetItem(value, 1)))
    return std::unexpected(pending_error());
  return validation::Range{low.value, high.value};
}

// Turns a Python list of strings into the choices of a one_of rule, keeping order and duplicates.
// An empty list gives a rule with no choices and raises no error here.
std::expected<validation::OneOf, ErrorValue> rule_choices(PyObject* value) {
  if (!PyList_Check(value)) return std::unexpected(type_error("one_of rule value must be a list of strings"));
  validation::OneOf out;
  for (Py_ssize_t i = 0; i < PyList_Size(value); ++i) {
    auto text = rule_text(PyList_GetItem(value, i));
    // The first element that is not accepted ends the loop, and the choices gathered so far are
    // dropped with the local. No partly filled rule reaches the layer.
    if (!text) return std::unexpected(std::move(text.error()));
    out.choices.push_back(std::move(*text));
  }
  return out;
}

// The rule `rule_type` names, its parameter read from `value`; the type is judged first.
std::expected<validation::ValidationRule, ErrorValue> rule_of(std::string_view rule_type, PyObject* value) {
  // The comparison is exact, so "Min_Length" or a name with a trailing space falls through to the
  // unknown-type error. The two length rules share one branch because their parameter is read in
  // the same way; the second test picks the bound.
  if (rule_type == "min_length" || rule_type == "max_length") {
    auto n = rule_length(value);
    if (!n) return std::unexpected(std::move(n.error()));
    if (rule_type == "min_length") return validation::MinLength{*n};
    return validation::MaxLength{*n};
  }
  if (rule_type == "pattern") {
    auto text = rule_text(value);
    if (!text) return std::unexpected(std::move(text.error()));
    // The text is handed on as written, and this function does not check that it is a valid
    // expression.
    return validation::Pattern{std::move(*text)};
  }
  // rule_range and rule_choices return narrower rule types, which convert into the ValidationRule
  // of the result; their errors pass through unchanged.
  if (rule_type == "range") return rule_range(value);
  if (rule_type == "one_of") return rule_choices(value);
  // Reached before the parameter has been looked at, so an unknown name is reported even when the
  // value is unusable too.
  return std::unexpected(value_error(fmt::format(
      "unknown rule type: '{}'. Valid types: min_length, max_length, pattern, range, one_of", rule_type)));
}

// ---- custom rules

// A Python callable shared by the copies of a rule; released under the interpreter lock, or
// queued for the next holder of the lock when the last copy goes without it.
using SharedCallable = std::shared_ptr<PyObject>;

// Takes a strong reference of its own, because the caller's PyRef ends when the rule has been
// added while the rule lives on. Copies of the result share one C++ count, so copying a rule does
// not touch the Python reference count and needs no interpreter lock.
SharedCallable share_callable(PyObject* callable) {
  Py_INCREF(callable);
  // The last copy may disappear on a thread without the interpreter lock, where Py_DECREF would
  // corrupt interpreter state. The deleter therefore asks at that moment which case applies and
  // queues the release if the lock is not held.
  return SharedCallable(callable, [](PyObject* o) {
    if (gil_held())
      Py_DECREF(o);
    else
      defer_decref(o);
  });
}

// The str() of the object's type, "<unknown>" when that fails.
std::string type_text(PyObject* object) {
  // Asks for the str() of the type, not of the object, so for the integer 1 the text is "<class
  // 'int'>".
  PyRef text = PyRef::steal(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(object))));
  Py_ssize_t size = 0;
  const char* c = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
  if (c == nullptr) {
    // Callers put this text into a message of their own, so the exception is dropped here. Left
    // set, it would surface in some later, unrelated Python call.
    PyErr_Clear();
    return "<unknown>";
  }
  // The character buffer belongs to the str held by text, so it is copied before that reference
  // ends.
  return std::string(c, static_cast<std::size_t>(size));
}

// One evaluation of a custom rule: nothing for True, the rule's message for False, and a
// message saying why for a value that cannot be handed over, a raising callable or a
// result that is not exactly a bool.
std::optional<std::string> custom_rule_check(const SharedCallable& callable, const std::string& field,
                                             const std::string& message, const core::Value& value) {
  // Taken first because everything below uses Python objects and the layer may call this check
  // from a thread without the lock. Being declared first it is also destroyed last, so argument
  // and result are released while the lock is still held.
  GilAcquire locked;
  PyRef argument = value_to_py(value);
  // A failure here rejects the value instead of raising. take_pending_error_text puts the
  // exception's text into the message.
  if (!argument) return fmt::format("custom rule on '{}': value not convertible ({})", field, take_pending_error_text());
  PyRef result = PyRef::steal(PyObject_CallFunctionObjArgs(callable.get(), argument.get(), nullptr));
  if (!result) return fmt::format("custom rule on '{}' raised: {}", field, take_pending_error_text());
  // Identity with the two bool singletons is tested, not truthiness. A callable returning 1 for
  // field "age" is rejected with "custom rule on 'age' returned <class 'int'>, expected bool".
  if (result.get() == Py_True) return std::nullopt;
  if (result.get() == Py_False) return message;
  return fmt::format("custom rule on '{}' returned {}, expected bool", field, type_text(result.get()));
}

// ---- ValidationLayer

PyValidationLayer make_layer() { return {}; }

// The parameter is turned into a complete rule before the layer is touched, so a call that fails
// leaves the registered rules as they were.
std::expected<void, ErrorValue> layer_add_rule(PyValidationLayer& self, std::string model, std::string field,
                                               std::string rule_type, PyRef value) {
  auto rule = rule_of(rule_type, value.get());
  if (!rule) return std::unexpected(std::move(rule.error()));
  self.layer.add_rule(std::move(model), std::move(field), std::move(*rule));
  return {};
}

std::expected<void, ErrorValue> layer_add_custom_rule(PyValidationLayer& self, std::string model, std::string field,
                                                      PyRef callable, std::string error_message) {
  // Checked at registration so that a wrong argument raises TypeError here, instead of turning up
  // as a rejected value in a later validate.
  if (!PyCallable_Check(callable.get()))
    return std::unexpected(
        type_error(fmt::format("add_custom_rule: `callable` must be callable, got {}", type_text(callable.get()))));
  // The field name is copied into the closure because it is still needed for the registration
  // below, while the message has no further use and is moved. The closure owns what it needs and
  // holds no reference to this call's arguments.
  validation::CustomCheck check = [shared = share_callable(callable.get()), field,
                                   message = std::move(error_message)](const core::Value& value) {
    return custom_rule_check(shared, field, message, value);
  };
  // "custom" is the rule name given for each rule added this way. Failures of two custom rules on
  // one field can therefore be told apart by their message, not by their rule name.
  self.layer.add_custom_rule(std::move(model), std::move(field), "custom", std::move(check));
  return {};
}

// One failure as a dict with the keys "field", "rule" and "message", in that order.
PyRef failure_dict(const validation::ValidationFailure& failure) {
  // The result may be null, which layer_validate treats as a pending Python exception.
  return DictBuilder()
      .add("field", failure.field)
      .add("rule", failure.rule)
      .add("message", failure.message)
      .finish();
}

std::expected<PyRef, ErrorValue> layer_validate(const PyValidationLayer& self, std::string_view model, DictArg data) {
  // The whole dict is converted before a rule runs. A value that cannot be converted raises and
  // gives no list of failures, even if other fields would have failed a rule.
  auto record = py_dict_to_value_map(data.dict.get());
  if (!record) return std::unexpected(pending_error());
  // Custom rules call into Python from inside this call. Their exceptions have already become
  // failure messages in custom_rule_check, so none has to be looked for here.
  const auto failures = self.layer.validate(model, *record);
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const auto& failure : failures) {
    PyRef item = failure_dict(failure);
    // PyList_Append takes its own reference, so item may end with the loop body. If building or
    // appending fails, the partial list is released on return and the exception is raised in its
    // place.
    if (!item || PyList_Append(list.get(), item.get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

bool layer_has_rules(const PyValidationLayer& self, std::string_view model) { return self.layer.has_rules(model); }

std::uint64_t layer_rule_count(const PyValidationLayer& self, std::string_view model) {
  return self.layer.rule_count(model);
}

std::string layer_repr(const PyValidationLayer&) { return "ValidationLayer()"; }

// ---- LengthValidator and PatternValidator

std::optional<PyFieldValidationError> field_failure(model::FieldCheck check) {
  // An empty check means the value passed and becomes None in Python; a filled one carries the
  // failure, which is moved into the Python-facing type.
  if (!check) return std::nullopt;
  return PyFieldValidationError{std::move(*check)};
}

// An absent bound is kept as an empty optional and not replaced by 0 or a maximum, so the min and
// max getters can give None back.
PyLengthValidator make_length(std::optional<std::uint64_t> min, std::optional<std::uint64_t> max) {
  return PyLengthValidator{model::LengthValidator{min, max}};
}

std::optional<PyFieldValidationError> length_validate(const PyLengthValidator& self, std::string_view field_name,
                                                      std::string value) {
  // The argument arrives as a string and is wrapped as a core::Value, the type the validator works
  // on.
  return field_failure(self.validator.validate(field_name, core::Value(std::move(value))));
}

std::optional<std::uint64_t> length_min(const PyLengthValidator& self) { return self.validator.min; }
std::optional<std::uint64_t> length_max(const PyLengthValidator& self) { return self.validator.max; }
std::string length_name(const PyLengthValidator&) { return "length"; }

// Writes an absent bound as Python spells it, so LengthValidator(min=2) prints as
// LengthValidator(min=2, max=None).
std::string bound_text(const std::optional<std::uint64_t>& bound) {
  return bound ? std::to_string(*bound) : std::string("None");
}

std::string length_repr(const PyLengthValidator& self) {
  return fmt::format("LengthValidator(min={}, max={})", bound_text(self.validator.min), bound_text(self.validator.max));
}

std::expected<PyPatternValidator, ErrorValue> make_pattern(std::string pattern) {
  // The expression is compiled before the text is moved, because the error message quotes the
  // pattern and the finished object keeps it for the pattern getter and the repr. An object
  // therefore exists only with an expression that compiled.
  auto compiled = model::PatternValidator::compile(pattern);
  if (!compiled) return std::unexpected(value_error(fmt::format("invalid regular expression: '{}'", pattern)));
  return PyPatternValidator{std::move(pattern), std::move(*compiled)};
}

std::optional<PyFieldValidationError> pattern_validate(const PyPatternValidator& self, std::string_view field_name,
                                                       std::string value) {
  return field_failure(self.validator.validate(field_name, core::Value(std::move(value))));
}

std::string pattern_text(const PyPatternValidator& self) { return self.pattern; }
std::string pattern_name(const PyPatternValidator&) { return "pattern"; }

std::string pattern_repr(const PyPatternValidator& self) {
  return "PatternValidator(pattern=" + core::text_forms::string_debug(self.pattern) + ")";
}

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

using namespace vantor;

// The names in braces follow the C++ parameters after self, in order. Most are plain strings, so
// two swapped names would still compile but pass arguments to the wrong place. Leaving out
// error_message gives "custom validation failed".
ClassDef<PyValidationLayer> PyClass<PyValidationLayer>::define() {
  return ClassDef<PyValidationLayer>("ValidationLayer", kValidationLayerDoc)
      .constructor<&make_layer>()
      .method<&layer_add_rule>("add_rule", kAddRuleDoc, {"model", "field", "rule_type", "value"})
      .method<&layer_add_custom_rule>("add_custom_rule", kAddCustomRuleDoc,
                                      {"model", "field", "callable", arg("error_message", "custom validation failed")})
      .method<&layer_validate>("validate", kLayerValidateDoc, {"model", "data"})
      .method<&layer_has_rules>("has_rules", "Whether any rules are registered for the given model.", {"model"})
      .method<&layer_rule_count>("rule_count", "Number of rules registered for the given model.", {"model"})
      .repr<&layer_repr>();
}

// Both bounds default to None, so LengthValidator() can be built and has no limit on either side.
ClassDef<PyLengthValidator> PyClass<PyLengthValidator>::define() {
  return ClassDef<PyLengthValidator>("LengthValidator", kLengthValidatorDoc)
      .constructor<&make_length>({arg("min", none), arg("max", none)})
      .method<&length_validate>("validate", kFieldValidateDoc, {"field_name", "value"})
      .getter<&length_name>("name", "Returns the validator name.")
      .getter<&length_min>("min", "Minimum length, or None.")
      .getter<&length_max>("max", "Maximum length, or None.")
      .repr<&length_repr>();
}

// make_pattern can fail, so building the object may raise. The pattern getter returns the stored
// text, not something read back from the compiled expression.
ClassDef<PyPatternValidator> PyClass<PyPatternValidator>::define() {
  return ClassDef<PyPatternValidator>("PatternValidator", kPatternValidatorDoc)
      .constructor<&make_pattern>({"pattern"})
      .method<&pattern_validate>("validate", kFieldValidateDoc, {"field_name", "value"})
      .getter<&pattern_name>("name", "Returns the validator name.")
      .getter<&pattern_text>("pattern", "The pattern string.")
      .repr<&pattern_repr>();
}

}  // namespace verided::py
