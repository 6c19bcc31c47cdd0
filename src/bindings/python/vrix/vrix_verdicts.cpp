/*
 * Exposes two small enumerations to Python, the verdict on an action and the behaviour for held
 * actions, as classes that convert to text and integers. Text, names and numbers all derive from
 * the enumerator's value, which also indexes the lookup tables, so enumerators and tables have to
 * keep the same order. Parsing goes the other way, from text to a code and then to the Python
 * object for that variant. Other native code can use the exported functions to get a variant's
 * text or object, or to read a held behaviour out of an arbitrary Python object.
 */
#include "bindings/python/vrix/vrix_verdicts.hpp"

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bindings/python/vrix/vrix_exceptions.hpp"

namespace verided::py::vrix {

namespace vrix_verdicts_ops {

constexpr const char* kVerdictDoc =
    "Governance verdict: the four-zone trust gradient zone of an action.\n"
    "\n"
    "Each value has the same ordering as the governance engine's gradient zone, so that\n"
    "matching against the wire format gives identical decisions on both sides:\n"
    "\n"
    "- AutoApproved: proceed, no signal.\n"
    "- Flagged: proceed and emit an alert.\n"
    "- Held: require human approval before proceeding.\n"
    "- Blocked: deny the action outright.";

constexpr const char* kHeldBehaviorDoc =
    "Behaviour to apply when a verdict lands in the Held zone.\n"
    "\n"
    "- QUEUE: write the request to a hold queue for later review.\n"
    "- NOTIFY: fire a notification (webhook, chat, email) to a human review channel.\n"
    "- RESUMABLE: persist enough state that the request can be resumed after approval\n"
    "  without running the action again.\n"
    "\n"
    "Several behaviours can be combined at the call site, but one value expresses a single\n"
    "policy choice per decision.";

// These four tables are indexed by the enumerator's value, so a reordered or inserted enumerator
// needs the same change here. Value 2, for example, selects "held" and "Held" for a verdict, and
// "resumable" and "Resumable" for a held behaviour.
constexpr std::array<const char*, 4> kVerdictTexts{"auto_approved", "flagged", "held", "blocked"};
constexpr std::array<const char*, 4> kVerdictNames{"AutoApproved", "Flagged", "Held", "Blocked"};
constexpr std::array<const char*, 3> kHeldTexts{"queue", "notify", "resumable"};
constexpr std::array<const char*, 3> kHeldNames{"Queue", "Notify", "Resumable"};

std::int64_t verdict_number(const PyVerdict& self) { return static_cast<std::int64_t>(self.code); }
std::int64_t held_number(const PyHeldBehavior& self) { return static_cast<std::int64_t>(self.code); }

std::string verdict_str(const PyVerdict& self) { return verdict_text(self.code); }
std::string held_str(const PyHeldBehavior& self) { return held_behavior_text(self.code); }

// The repr uses the Python attribute name, as in `VrixVerdict.AutoApproved`, while str gives
// "auto_approved". Only the str form can be read back by `from_str`.
std::string verdict_repr(const PyVerdict& self) {
  return fmt::format("VrixVerdict.{}", kVerdictNames[static_cast<std::size_t>(self.code)]);
}
std::string held_repr(const PyHeldBehavior& self) {
  return fmt::format("VrixHeldBehavior.{}", kHeldNames[static_cast<std::size_t>(self.code)]);
}

// Names the allowed codes one by one, so a verdict added later is denied until it is listed here.
// For each of the four present values, exactly one of this and the next two predicates is true.
bool verdict_is_allowed(const PyVerdict& self) {
  return self.code == VerdictCode::AutoApproved || self.code == VerdictCode::Flagged;
}
bool verdict_is_held(const PyVerdict& self) { return self.code == VerdictCode::Held; }
bool verdict_is_blocked(const PyVerdict& self) { return self.code == VerdictCode::Blocked; }

// A shared object handed out by value is a new reference; the frame passes a PyRef through.
PyRef verdict_from_str(std::string s) {
  // Left unset on purpose: each matching branch assigns it, and the last branch returns before it
  // is read.
  VerdictCode code;
  // The comparison is exact and case-sensitive. "autoapproved" is accepted as a second spelling,
  // but "AutoApproved" and "Flagged" are refused.
  if (s == "auto_approved" || s == "autoapproved")
    code = VerdictCode::AutoApproved;
  else if (s == "flagged")
    code = VerdictCode::Flagged;
  else if (s == "held")
    code = VerdictCode::Held;
  else if (s == "blocked")
    code = VerdictCode::Blocked;
  else {
    custom_error(kVrixValidationError,
                 fmt::format("unknown verdict name: '{}' (expected auto_approved|flagged|held|blocked)", s))
        .raise();
    // An empty PyRef tells the frame that a Python exception is already pending, so it must be
    // returned only after `raise`.
    return PyRef();
  }
  return PyRef::steal(verdict_object(code));
}

PyRef held_from_str(std::string s) {
  // The index of the matching text is itself the code: "notify" matches at 1 and becomes the
  // enumerator with value 1. This holds only while the table follows the enumerator order.
  for (std::size_t i = 0; i < kHeldTexts.size(); ++i)
    if (s == kHeldTexts[i]) return PyRef::steal(held_behavior_object(static_cast<HeldBehaviorCode>(i)));
  custom_error(kVrixValidationError,
               fmt::format("unknown held behavior: '{}' (expected queue|notify|resumable)", s))
      .raise();
  return PyRef();
}

// `==`/`!=` with an object of the same class by value, and with anything the integer
// conversion accepts (Held == 2, Flagged == True); NotImplemented otherwise, so Python
// falls back to identity.
template <class T>
PyObject* integer_richcompare(PyObject* self, PyObject* other, int op) {
  // The lambda never looks at `op`; it answers equality alone, as a new reference, or returns null
  // with an error set.
  return detail::eq_only_richcompare(self, other, op, [&]() -> PyObject* {
    const auto mine = static_cast<long long>(Instance<T>::of(self)->value().code);
    PyTypeObject* type = type_object<T>();
    if (type == nullptr) return nullptr;
    // Objects of the same class are handled first, because their value is read under a shared
    // borrow. The check also accepts subclasses.
    if (PyObject_TypeCheck(other, type)) {
      SharedBorrow borrow(Instance<T>::of(other)->borrow);
      if (!borrow.ok()) {
        raise_already_mutably_borrowed();
        return nullptr;
      }
      return PyBool_FromLong(mine == static_cast<long long>(Instance<T>::of(other)->value().code));
    }
    // Accepts ints, bools and other objects with `__index__`. A float has none, so comparing with
    // 2.0 ends in NotImplemented rather than in a numeric match.
    PyRef index = PyRef::steal(PyNumber_Index(other));
    if (!index) {
      // The failed conversion left an exception set, and returning NotImplemented with one still
      // pending would make the interpreter report an error.
      PyErr_Clear();
      return Py_NewRef(Py_NotImplemented);
    }
    int overflow = 0;
    const long long theirs = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // -1 is also a legitimate value, so only a pending exception marks a failure here.
    if (theirs == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return Py_NewRef(Py_NotImplemented);
    }
    // An integer too large for long long sets `overflow` and returns -1 without an exception.
    // Comparing with 2**70 therefore gives False instead of an error.
    return PyBool_FromLong(overflow == 0 && theirs == mine);
  });
}

}  // namespace vrix_verdicts_ops

const char* verdict_text(VerdictCode code) { return vrix_verdicts_ops::kVerdictTexts[static_cast<std::size_t>(code)]; }

const char* held_behavior_text(HeldBehaviorCode code) {
  return vrix_verdicts_ops::kHeldTexts[static_cast<std::size_t>(code)];
}

// Hands the caller an owned reference, which `verdict_from_str` wraps with `PyRef::steal`. A value
// outside the enumeration falls past the switch and gives null with ValueError set.
PyObject* verdict_object(VerdictCode code) {
  switch (code) {
    case VerdictCode::AutoApproved: return variant_object<PyVerdict, VerdictCode::AutoApproved>();
    case VerdictCode::Flagged: return variant_object<PyVerdict, VerdictCode::Flagged>();
    case VerdictCode::Held: return variant_object<PyVerdict, VerdictCode::Held>();
    case VerdictCode::Blocked: return variant_object<PyVerdict, VerdictCode::Blocked>();
  }
  PyErr_SetString(PyExc_ValueError, "unknown verdict");
  return nullptr;
}

PyObject* held_behavior_object(HeldBehaviorCode code) {
  switch (code) {
    case HeldBehaviorCode::Queue: return variant_object<PyHeldBehavior, HeldBehaviorCode::Queue>();
    case HeldBehaviorCode::Notify: return variant_object<PyHeldBehavior, HeldBehaviorCode::Notify>();
    case HeldBehaviorCode::Resumable: return variant_object<PyHeldBehavior, HeldBehaviorCode::Resumable>();
  }
  PyErr_SetString(PyExc_ValueError, "unknown held behavior");
  return nullptr;
}

// Has three outcomes: an error when the type is unavailable or the object is mutably borrowed, an
// empty optional when the object is of another class, and otherwise the code. An empty optional
// sets no Python error, so the caller can go on to try another reading of the object.
std::expected<std::optional<HeldBehaviorCode>, ErrorValue> try_borrow_held_behavior(PyObject* object) {
  PyTypeObject* type = type_object<PyHeldBehavior>();
  if (type == nullptr) return std::unexpected(pending_error());
  if (!PyObject_TypeCheck(object, type)) return std::optional<HeldBehaviorCode>();
  auto* inst = Instance<PyHeldBehavior>::of(object);
  SharedBorrow borrow(inst->borrow);
  if (!borrow.ok()) return std::unexpected(runtime_error("Already mutably borrowed"));
  // The code is copied out while the shared borrow is held, so the result does not depend on the
  // object afterwards.
  return std::optional<HeldBehaviorCode>(inst->value().code);
}

}  // namespace verided::py::vrix

namespace verided::py {

ClassDef<vrix::PyVerdict> PyClass<vrix::PyVerdict>::define() {
  using namespace vrix;
  using namespace vrix::vrix_verdicts_ops;
  ClassDef<PyVerdict> def("VrixVerdict", kVerdictDoc);
  def.variant<VerdictCode::AutoApproved>("AutoApproved")
      .variant<VerdictCode::Flagged>("Flagged")
      .variant<VerdictCode::Held>("Held")
      .variant<VerdictCode::Blocked>("Blocked")
      .method<&verdict_is_allowed>("is_allowed",
                                   "Only AutoApproved and Flagged are considered allowed; Held and Blocked deny.")
      .method<&verdict_is_held>("is_held", "True only for Held: requires human review before proceeding.")
      .method<&verdict_is_blocked>("is_blocked", "True only for Blocked: denies the action outright.")
      .method<&verdict_number>("severity", "Numeric severity (0-3), matching the governance gradient.")
      .method<&verdict_str>("as_str", "The lower-case canonical name.")
      .static_method<&verdict_from_str>(
          "from_str",
          "Parses a verdict from its lower-case canonical string.\n"
          "\n"
          "Raises:\n"
          "    VrixValidationError: for an unknown name.",
          {"s"})
      .integer<&verdict_number>()
      .str<&verdict_str>()
      .repr<&verdict_repr>();
  // Set directly on the spec so that verdicts also equal plain integers.
  def.spec().richcompare = &integer_richcompare<PyVerdict>;  // equality without a hash: unhashable
  return def;
}

ClassDef<vrix::PyHeldBehavior> PyClass<vrix::PyHeldBehavior>::define() {
  using namespace vrix;
  using namespace vrix::vrix_verdicts_ops;
  ClassDef<PyHeldBehavior> def("VrixHeldBehavior", kHeldBehaviorDoc);
  def.variant<HeldBehaviorCode::Queue>("Queue")
      .variant<HeldBehaviorCode::Notify>("Notify")
      .variant<HeldBehaviorCode::Resumable>("Resumable")
      .method<&held_str>("as_str", "")
      .static_method<&held_from_str>("from_str", "", {"s"})
      .integer<&held_number>()
      .str<&held_str>()
      .repr<&held_repr>();
  // Uses the same comparison as the verdict class, so `Queue == 0` is true and these values cannot
  // serve as dict keys or set members either.
  def.spec().richcompare = &integer_richcompare<PyHeldBehavior>;
  return def;
}

}  // namespace verided::py
