/*
 * Wraps a Python object as a server plugin and turns its exceptions into C++ error values.
 * from_object checks the protocol, then calls name() and dependencies() once and stores the
 * answers, so later reads of them run no Python code. The hooks may run on threads that do not
 * hold the interpreter lock, so each takes it before touching object_. A failed Python call leaves
 * its exception pending, and the code that sees the failure must take or clear it before
 * returning.
 */
#include "bindings/python/velder/python_plugin.hpp"

#include <fmt/format.h>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_calls.hpp"

namespace verided::py::velder {

namespace {

// Meaningful only while an exception is pending, so it belongs right after a failed lookup.
// Subclasses of AttributeError match too.
bool pending_is_attribute_error() { return PyErr_ExceptionMatches(PyExc_AttributeError) != 0; }

// Calls `object.name()`; null with the exception pending when it raises.
PyRef call_method(PyObject* object, const char* name) {
  return PyRef::steal(PyObject_CallMethod(object, name, nullptr));
}

// Takes the pending exception, so it must run directly after the failed Python call. A raise with
// the text boom in on_register gives "on_register failed: boom".
verided::velder::VelderError hook_failed(const char* hook) {
  return verided::velder::VelderError::plugin(fmt::format("{} failed: {}", hook, take_pending_exception_str()));
}

// Checks presence only, not that the attribute is callable: an object with on_register = 5 passes
// here and fails when the hook is called.
std::expected<void, ErrorValue> require_attribute(PyObject* object, const char* name) {
  if (pycall::attr(object, name)) return {};
  if (!pending_is_attribute_error()) return std::unexpected(pending_error());
  PyErr_Clear();
  return std::unexpected(type_error(fmt::format("plugin object must implement {}() method", name)));
}

std::expected<std::string, ErrorValue> read_name(PyObject* object) {
  PyRef name = call_method(object, "name");
  if (!name) return std::unexpected(pending_error());
  Loader<std::string> text;
  if (!text.load(name.get())) return std::unexpected(pending_error());
  if (text.value.empty()) return std::unexpected(value_error("plugin name() must return a non-empty string"));
  return text.get();
}

// A missing method means no dependencies. A lookup that raises anything else is passed on, so a
// broken property is not mistaken for an empty list.
std::expected<std::vector<std::string>, ErrorValue> read_dependencies(PyObject* object) {
  if (!pycall::attr(object, "dependencies")) {
    if (!pending_is_attribute_error()) return std::unexpected(pending_error());
    PyErr_Clear();
    return std::vector<std::string>{};
  }
  PyRef listed = call_method(object, "dependencies");
  if (!listed) return std::unexpected(pending_error());
  Loader<std::vector<std::string>> names;
  if (!names.load(listed.get())) return std::unexpected(pending_error());
  return names.get();
}

}  // namespace

// Both required attributes are checked before any method of the object is called, so one without
// on_register is refused before its name() runs.
std::expected<std::shared_ptr<PyPluginAdapter>, ErrorValue> PyPluginAdapter::from_object(PyObject* object) {
  if (auto present = require_attribute(object, "name"); !present) return std::unexpected(present.error());
  if (auto present = require_attribute(object, "on_register"); !present) return std::unexpected(present.error());
  auto name = read_name(object);
  if (!name) return std::unexpected(name.error());
  auto dependencies = read_dependencies(object);
  if (!dependencies) return std::unexpected(dependencies.error());
  // The constructor is private, so make_shared could not reach it.
  return std::shared_ptr<PyPluginAdapter>(
      new PyPluginAdapter(std::move(*name), std::move(*dependencies), PyRef::borrow(object)));
}

Result<void, verided::velder::VelderError> PyPluginAdapter::on_register() {
  // Held to the end of the function, because dropping the returned reference and reading the
  // exception need the lock as well.
  GilAcquire gil;
  if (!call_method(object_.get(), "on_register")) return std::unexpected(hook_failed("on_register"));
  return {};
}

Result<void, verided::velder::VelderError> PyPluginAdapter::on_unload() {
  GilAcquire gil;
  if (!pycall::attr(object_.get(), "on_unload")) {
    PyErr_Clear();  // no hook (or an unreadable one): nothing to call
    return {};
  }
  if (!call_method(object_.get(), "on_unload")) return std::unexpected(hook_failed("on_unload"));
  return {};
}

Result<void, verided::velder::VelderError> PyPluginAdapter::on_reload() {
  GilAcquire gil;
  // Any failed lookup, not just a missing attribute, falls back to the base class's reload.
  if (!pycall::attr(object_.get(), "on_reload")) {
    PyErr_Clear();
    return verided::velder::Plugin::on_reload();
  }
  if (!call_method(object_.get(), "on_reload")) return std::unexpected(hook_failed("on_reload"));
  return {};
}

// Only a missing attribute means "no health check": a lookup that fails otherwise (a
// property that raises, say) is a failed check, not a healthy plugin.
Result<verided::velder::PluginHealth, verided::velder::VelderError> PyPluginAdapter::health_check() {
  GilAcquire gil;
  if (!pycall::attr(object_.get(), "health_check")) {
    if (pending_is_attribute_error()) {
      PyErr_Clear();
      return verided::velder::PluginHealth::healthy();
    }
    return std::unexpected(hook_failed("health_check"));
  }
  PyRef answer = call_method(object_.get(), "health_check");
  if (!answer) return std::unexpected(hook_failed("health_check"));
  // Checked before loading so the message can name the type that came back; a str may still fail
  // to convert below.
  if (!PyUnicode_Check(answer.get()))
    return std::unexpected(verided::velder::VelderError::plugin(
        fmt::format("health_check must return a string: {}", type_mismatch_message(answer.get(), "str"))));
  Loader<std::string> text;
  if (!text.load(answer.get()))
    return std::unexpected(verided::velder::VelderError::plugin(
        fmt::format("health_check must return a string: {}", take_pending_exception_str())));
  return verided::velder::PluginHealth::parse(text.value);
}

}  // namespace verided::py::velder
