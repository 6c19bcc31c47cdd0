// RequiredFieldUnavailableReason: the six shared members, their text forms and the
// comparison with reasons and integers.
#include "bindings/python/vantor/required_field_reason.hpp"

#include <string>

namespace verided::py::vantor {

namespace {

using Reason = verided::vantor::RequiredFieldUnavailableReason;

// The enumerator's value is what Python sees as the integer and what equality compares, so
// renumbering the enum changes results for Python callers.
std::int64_t reason_number(const PyRequiredFieldReason& self) { return static_cast<std::int64_t>(self.reason); }

// The prefix repeats the class name given in `define`, so the two must be changed together. Serves
// both `repr` and `str`.
std::string reason_repr(const PyRequiredFieldReason& self) {
  return "RequiredFieldUnavailableReason." + std::string(verided::vantor::reason_name(self.reason));
}

// `==` with another reason by number, and with anything the index protocol turns into an
// integer (NullValue == 2); NotImplemented for everything else.
PyObject* reason_richcompare(PyObject* self, PyObject* other, int op) {
  // The lambda answers equality alone; `op` is left to the helper.
  return detail::eq_only_richcompare(self, other, op, [&]() -> PyObject* {
    const std::int64_t mine = reason_number(Instance<PyRequiredFieldReason>::of(self)->value());
    PyTypeObject* type = type_object<PyRequiredFieldReason>();
    if (type == nullptr) return nullptr;
    // Another reason is compared by its stored number directly, before the index protocol is
    // tried, so no temporary integer is made for it.
    if (PyObject_TypeCheck(other, type))
      return PyBool_FromLong(mine == reason_number(Instance<PyRequiredFieldReason>::of(other)->value()));
    // NotImplemented lets Python try the other operand and then fall back to identity, so
    // comparing with a string gives False and does not raise.
    if (!PyIndex_Check(other)) return Py_NewRef(Py_NotImplemented);
    PyRef index = PyRef::steal(PyNumber_Index(other));
    if (!index) return nullptr;
    int overflow = 0;
    const long long theirs = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // -1 is both a legitimate value and the error mark. For `reason == -1` no exception is
    // pending, and the comparison goes on to False.
    if (theirs == -1 && PyErr_Occurred()) return nullptr;
    // An integer too large for `long long`, such as 2**70, sets `overflow` without raising and
    // simply compares unequal.
    return PyBool_FromLong(overflow == 0 && theirs == mine);
  });
}

}  // namespace

// `variant_object` needs the enumerator at compile time, so the switch maps the run-time number to
// it: 2 gives the shared `NullValue` member. A number outside the enum, such as 9, matches no case
// and ends in the ValueError below.
PyObject* required_field_reason_member(int reason) {
  switch (static_cast<Reason>(reason)) {
    case Reason::UnknownField: return variant_object<PyRequiredFieldReason, Reason::UnknownField>();
    case Reason::MissingValue: return variant_object<PyRequiredFieldReason, Reason::MissingValue>();
    case Reason::NullValue: return variant_object<PyRequiredFieldReason, Reason::NullValue>();
    case Reason::ClearanceAbsent: return variant_object<PyRequiredFieldReason, Reason::ClearanceAbsent>();
    case Reason::ClearanceUnverified: return variant_object<PyRequiredFieldReason, Reason::ClearanceUnverified>();
    case Reason::InsufficientClearance:
      return variant_object<PyRequiredFieldReason, Reason::InsufficientClearance>();
  }
  PyErr_SetString(PyExc_ValueError, "unknown required-field reason");
  return nullptr;
}

}  // namespace verided::py::vantor

namespace verided::py {

ClassDef<vantor::PyRequiredFieldReason> PyClass<vantor::PyRequiredFieldReason>::define() {
  using namespace vantor;
  // Kept in a named variable because the comparison slot is set through `spec()` after the chain
  // of builder calls.
  ClassDef<PyRequiredFieldReason> def("RequiredFieldUnavailableReason",
                                      "Typed reason for a refused opt-in required-field read. No default outcome.");
  def.variant<Reason::UnknownField>("UnknownField")
      .variant<Reason::MissingValue>("MissingValue")
      .variant<Reason::NullValue>("NullValue")
      .variant<Reason::ClearanceAbsent>("ClearanceAbsent")
      .variant<Reason::ClearanceUnverified>("ClearanceUnverified")
      .variant<Reason::InsufficientClearance>("InsufficientClearance")
      .integer<&reason_number>()
      .repr<&reason_repr>()
      .str<&reason_repr>();
  def.spec().richcompare = &reason_richcompare;  // equality without a hash: unhashable
  return def;
}

}  // namespace verided::py
