// The ways something is added to a module: the module add underneath (append the name to
// `__all__`, created by the first add, then set the attribute), and on top of it the
// class add, the exception add and the function add. Each returns 0, or -1 with a Python
// error pending. All require the interpreter lock.
#pragma once

#include <Python.h>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/exception_type.hpp"
#include "bindings/python/frame/signature.hpp"

namespace verided::py {

int module_add(PyObject* module, PyObject* name, PyObject* value);

// Adds the class's type object (built on first use) under its __name__.
int add_type(PyObject* module, PyTypeObject* type);
template <BoundClass T>
int add_class(PyObject* module) {
  PyTypeObject* type = type_object<T>();
  return type != nullptr ? add_type(module, type) : -1;
}

int add_exception(PyObject* module, const char* name, const ExceptionType& type);

// Makes a function object of the record bound to the module (its __self__ is the module,
// its __module__ the module's __name__) and adds it under its own __name__.
int add_function(PyObject* module, PyMethodDef* def);

// The persistent method record of a module-level function F; built on first use.
// Returns null with an error pending when its defaults cannot be made.
template <auto F>
PyMethodDef* function_def(const char* name, const char* doc, std::vector<Param> params = {}) {
  using E = detail::Entry<void, F, CallKind::Function>;
  static PyMethodDef* def = nullptr;  // guarded by the interpreter lock
  if (def != nullptr) return def;
  constexpr std::size_t arity = detail::Size<typename detail::FnTraits<decltype(F)>::Args>::value;
  if (params.size() != arity) {
    runtime_error(fmt::format("{}() declares {} parameters, its function takes {}", name, params.size(), arity))
        .raise();
    return nullptr;
  }
  auto* sig = new Signature(fmt::format("{}()", name), CallKind::Function, std::move(params));
  if (!sig->prepare()) {
    delete sig;
    return nullptr;
  }
  E::signature = sig;
  auto* full_doc = new std::string(sig->text_signature(name) + "\n--\n\n" + doc);
  def = new PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&E::fastcall)),
                        METH_FASTCALL | METH_KEYWORDS, full_doc->c_str()};
  return def;
}

}  // namespace verided::py
