// FilterCondition: the constructor with its operator spellings, the ten shorthands, the
// two properties and the representation.
#include "bindings/python/vantor/filter_condition.hpp"

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/value_convert.hpp"
#include "core/text_forms.hpp"

namespace verided::py::vantor {

namespace {

using verided::vantor::query::FilterCondition;
using verided::vantor::query::FilterOp;
using OpKind = FilterOp::Kind;
using core::text_forms::string_debug;

// The examples show the three forms condition_values has to handle: a string, a number and a list,
// the last giving one value per element.
constexpr const char kFilterConditionDoc[] =
    "A single query filter condition.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "f = FilterCondition(\"name\", \"eq\", \"Alice\")\n"
    "f = FilterCondition(\"age\", \"gte\", 18)\n"
    "f = FilterCondition(\"status\", \"in\", [\"active\", \"pending\"])\n"
    "```";

// A list (or list subclass) gives one value per element, and so does what stands for a list
// (a tuple, a numpy array); None no value, anything else exactly one value; the first
// element that fails to convert stops it.
std::expected<std::vector<core::Value>, ErrorValue> condition_values(PyObject* value) {
  std::vector<core::Value> values;
  // None means no operand, not a null operand, so the condition ends up with an empty list of
  // values. This is also the result when the argument is left out, as its default is None.
  if (value == Py_None) return values;
  if (!PyList_Check(value)) {
    // Gives the object a chance to be seen as a plain Python one. A refusal has set an exception,
    // which is passed on; otherwise the object counts as a list only if its plain form is one.
    PlainForm plain = plain_form(value);
    if (plain.refused) return std::unexpected(pending_error());
    // The recursion goes one level deep: the object passed on is a list, so that call skips this
    // branch and runs the loop below. The PyRef inside plain keeps the list alive meanwhile.
    if (plain.object && PyList_Check(plain.object.get())) return condition_values(plain.object.get());
    // The original object is converted here, not its plain form, and gives exactly one value; 18
    // becomes a list holding one integer.
    auto one = py_to_value(value);
    if (!one) return std::unexpected(pending_error());
    values.push_back(std::move(*one));
    return values;
  }
  // The size is read again on each pass, so a list that changes length during conversion is not
  // read by an outdated count.
  for (Py_ssize_t i = 0; i < PyList_Size(value); ++i) {
    // Holds a reference of its own to the element while it is converted, so the element survives
    // even if the list lets go of it.
    PyRef item = PyRef::borrow(PyList_GetItem(value, i));
    // A null item means the read itself failed and has set an exception. It is folded into the
    // failed conversion so that one line handles both.
    auto converted = item ? py_to_value(item.get()) : std::nullopt;
    if (!converted) return std::unexpected(pending_error());
    values.push_back(std::move(*converted));
  }
  return values;
}

std::expected<PyFilterCondition, ErrorValue> make_condition(std::string column, std::string_view operator_text,
                                                           PyRef value) {
  // The operator is judged before the value, so an unknown spelling is the error reported even
  // when the value could not be converted either.
  auto op = FilterOp::from_spelling(operator_text);
  if (!op) return std::unexpected(value_error("unknown filter operator: " + string_debug(operator_text)));
  auto values = condition_values(value.get());
  if (!values) return std::unexpected(std::move(values.error()));
  return PyFilterCondition{FilterCondition{std::move(column), *op, std::move(*values)}};
}

// The comparison shorthands differ in their operator alone, which is fixed at compile time. They
// take one converted value and do not pass through condition_values, so the splitting of lists
// done by the constructor does not happen here.
template <OpKind K>
PyFilterCondition compare(std::string column, core::Value value) {
  return PyFilterCondition{FilterCondition::compare(std::move(column), K, std::move(value))};
}

// Takes a list of values by its parameter type, so None and a single value do not get the special
// treatment the constructor gives them.
PyFilterCondition in_list(std::string column, ExactList<core::Value> values) {
  return PyFilterCondition{FilterCondition::in_list(std::move(column), std::move(values.items))};
}

// Wanted is true for is_null and false for is_not_null. The condition takes no value from the
// caller.
template <bool Wanted>
PyFilterCondition null_check(std::string column) {
  return PyFilterCondition{FilterCondition::null_check(std::move(column), Wanted)};
}

std::string column(const PyFilterCondition& self) { return self.condition.column; }
std::string operator_name(const PyFilterCondition& self) { return std::string(self.condition.op.name()); }

// The values text ("[Integer(18)]") is itself written quoted.
std::string condition_repr(const PyFilterCondition& self) {
  std::string values = "[";
  // The separator goes before every value but the first, so the integers 1 and 2 give
  // "[Integer(1), Integer(2)]" and an empty list gives "[]".
  for (std::size_t i = 0; i < self.condition.values.size(); ++i) {
    if (i > 0) values += ", ";
    self.condition.values[i].append_debug(values);
  }
  values += "]";
  return "FilterCondition(" + string_debug(self.condition.column) + ", " + string_debug(self.condition.op.name()) +
         ", " + string_debug(values) + ")";
}

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

// Only the constructor gives value a default, so a condition without an operand can be written
// with two arguments. In the shorthands value is required and a forgotten one is an error.
ClassDef<vantor::PyFilterCondition> PyClass<vantor::PyFilterCondition>::define() {
  using namespace vantor;
  return ClassDef<PyFilterCondition>("FilterCondition", kFilterConditionDoc)
      .constructor<&make_condition>({"column", "operator", arg("value", none)})
      .getter<&column>("column", "The column name.")
      .getter<&operator_name>("operator", "The operator as a string.")
      .static_method<&compare<OpKind::Eq>>("eq", "Shorthand: FilterCondition.eq(column, value)", {"column", "value"})
      .static_method<&compare<OpKind::Ne>>("ne", "Shorthand: FilterCondition.ne(column, value)", {"column", "value"})
      .static_method<&compare<OpKind::Like>>("like", "Shorthand: FilterCondition.like(column, pattern)",
                                             {"column", "pattern"})
      .static_method<&null_check<true>>("is_null", "Shorthand: FilterCondition.is_null(column)", {"column"})
      .static_method<&null_check<false>>("is_not_null", "Shorthand: FilterCondition.is_not_null(column)", {"column"})
      .static_method<&compare<OpKind::Gt>>("gt", "Shorthand: FilterCondition.gt(column, value)", {"column", "value"})
      .static_method<&compare<OpKind::Gte>>("gte", "Shorthand: FilterCondition.gte(column, value)",
                                            {"column", "value"})
      .static_method<&compare<OpKind::Lt>>("lt", "Shorthand: FilterCondition.lt(column, value)", {"column", "value"})
      .static_method<&compare<OpKind::Lte>>("lte", "Shorthand: FilterCondition.lte(column, value)",
                                            {"column", "value"})
      .static_method<&in_list>("in_list", "Shorthand: FilterCondition.in_list(column, values)", {"column", "values"})
      .repr<&condition_repr>();
}

}  // namespace verided::py
