// PyPluginAdapter: a server plugin written in Python. Any object with `name()` and
// `on_register()` (and optionally `dependencies()`, `on_unload()`, `on_reload()` and
// `health_check()`) is wrapped once; its name and dependencies are read at wrapping and
// kept, and each hook calls the object's method of that name under the interpreter lock.
// Used by PluginManager.load and by the application's plugin registration.
//
// Thread safety: the adapter holds no mutable state; hooks may be called from any thread
// and take the interpreter lock themselves.
#pragma once

#include <Python.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "velder/plugins/plugin.hpp"

namespace verided::py::velder {

class PyPluginAdapter final : public verided::velder::Plugin {
 public:
  // Reads the plugin protocol off `object`: TypeError "plugin object must implement name()
  // method" / "... on_register() method" when either is missing, TypeError for a name()
  // that is not a str, ValueError "plugin name() must return a non-empty string", and the
  // errors of calling name() or dependencies() unchanged. Requires the interpreter lock.
  static std::expected<std::shared_ptr<PyPluginAdapter>, ErrorValue> from_object(PyObject* object);

  const std::string& name() const override { return name_; }
  std::vector<std::string> dependencies() const override { return dependencies_; }
  Result<void, verided::velder::VelderError> on_register() override;
  Result<void, verided::velder::VelderError> on_unload() override;
  Result<void, verided::velder::VelderError> on_reload() override;
  Result<verided::velder::PluginHealth, verided::velder::VelderError> health_check() override;

  PyObject* object() const { return object_.get(); }

 private:
  PyPluginAdapter(std::string name, std::vector<std::string> dependencies, PyRef object)
      : name_(std::move(name)), dependencies_(std::move(dependencies)), object_(std::move(object)) {}

  std::string name_;
  std::vector<std::string> dependencies_;
  PyRef object_;
};

}  // namespace verided::py::velder
