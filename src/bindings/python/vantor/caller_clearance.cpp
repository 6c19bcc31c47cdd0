// The context variable, its values and the capture step of blocking calls.
#include "bindings/python/vantor/caller_clearance.hpp"

#include <atomic>
#include <memory>

#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/once_cell.hpp"
#include "bindings/python/frame/py_ref.hpp"

namespace verided::py::vantor {

namespace {

namespace classification = verided::vantor::classification;

constexpr const char kClearanceValueDoc[] =
    "One installed clearance, with a liveness flag its guard owns.\n"
    "\n"
    "A context-variable reset token is bound to the context that created it (a reset\n"
    "from any other context raises), so a guard released on another thread cannot\n"
    "consume its token there. What it can do is mark this shared object dead, and that\n"
    "suffices: the value stops resolving on the very next read, in every context that\n"
    "still holds it.";

GilOnceCell g_contextvar;

// Set before the first value is stored in the variable. Until then no context can hold a
// clearance (only install_clearance_value makes `_ClearanceValue` objects, and only it
// stores them), so a read can answer "none" without asking the variable.
std::atomic<bool> g_value_installed{false};

// The reset token of one installed value. It is reset on the entering thread only; it may
// be released on any thread, and without the interpreter lock the release is deferred.
class ContextVarToken final : public classification::ContextToken {
 public:
  explicit ContextVarToken(PyObject* token) : token_(token) {}
  ~ContextVarToken() override {
    if (gil_held())
      Py_DECREF(token_);
    else
      defer_decref(token_);
  }

  // Any error of the reset (a token of another context, one used already) is discarded;
  // the value is dead anyway.
  void reset() override {
    if (!Py_IsInitialized() || interpreter_exiting()) return;
    GilAcquire gil;
    auto var = caller_clearance_contextvar();
    if (!var) {
      PyErr_Clear();
      return;
    }
    PyRef done = PyRef::steal(PyObject_CallMethod(*var, "reset", "O", token_));
    if (!done) PyErr_Clear();
  }

 private:
  PyObject* token_;
};

std::optional<std::uint8_t> level_of_value(PyObject* value) {
  PyTypeObject* type = type_object<PyClearanceValue>();
  if (type == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (!PyObject_TypeCheck(value, type)) return std::nullopt;
  const PyClearanceValue& held = Instance<PyClearanceValue>::of(value)->value();
  if (!held.alive || !held.alive->load()) return std::nullopt;
  return held.level;
}

}  // namespace

std::expected<PyObject*, ErrorValue> caller_clearance_contextvar() {
  PyObject* var = g_contextvar.get_or_init([]() -> PyObject* {
    PyRef module = PyRef::steal(PyImport_ImportModule("contextvars"));
    if (!module) return nullptr;
    return PyObject_CallMethod(module.get(), "ContextVar", "s", "verided_caller_clearance");
  });
  if (var == nullptr) return std::unexpected(pending_error());
  return var;
}

std::uint8_t caller_clearance_from_context() {
  if (!g_value_installed.load(std::memory_order_acquire)) return kNoClearance;
  auto var = caller_clearance_contextvar();
  if (!var) {
    PyErr_Clear();
    return kNoClearance;
  }
  // `get(None)`: an unset variable answers None instead of raising LookupError, which
  // would cost an exception on every call made without a clearance.
  static GilOnceCell get_name;
  PyObject* name = get_name.get_or_init([]() -> PyObject* { return PyUnicode_InternFromString("get"); });
  PyRef value = name != nullptr ? PyRef::steal(PyObject_CallMethodObjArgs(*var, name, Py_None, nullptr)) : PyRef{};
  if (!value) {
    PyErr_Clear();
    return kNoClearance;
  }
  return level_of_value(value.get()).value_or(kNoClearance);
}

std::expected<classification::InstalledClearance, ErrorValue> install_clearance_value(std::uint8_t level) {
  auto alive = std::make_shared<std::atomic<bool>>(true);
  PyRef value = PyRef::steal(ToPython<PyClearanceValue>::convert(PyClearanceValue{alive, level}));
  if (!value) return std::unexpected(pending_error());
  auto var = caller_clearance_contextvar();
  if (!var) return std::unexpected(std::move(var.error()));
  g_value_installed.store(true, std::memory_order_release);
  PyObject* token = PyObject_CallMethod(*var, "set", "O", value.get());
  if (token == nullptr) return std::unexpected(pending_error());
  return classification::InstalledClearance{std::make_unique<ContextVarToken>(token), std::move(alive)};
}

ContextClearanceScope::ContextClearanceScope() {
  const std::uint8_t level = caller_clearance_from_context();
  previous_ = async::replace_caller_clearance(level == kNoClearance ? async::CallerClearance{} : level);
}

ContextClearanceScope::~ContextClearanceScope() { async::replace_caller_clearance(previous_); }

}  // namespace verided::py::vantor

namespace verided::py {

ClassDef<vantor::PyClearanceValue> PyClass<vantor::PyClearanceValue>::define() {
  return ClassDef<vantor::PyClearanceValue>("_ClearanceValue", vantor::kClearanceValueDoc);
}

}  // namespace verided::py
