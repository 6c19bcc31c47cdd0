// ClassSpec: the type-erased description of one bound class (name, docstring, slots,
// methods, properties, class attributes) from which `build_type` makes the type object
// with PyType_FromSpec. ClassDef<T> (class_builder.hpp) fills it; nothing else should.
//
// A spec passed to `build_type` must live for the rest of the process: the type object
// keeps pointers into it (names, docstrings, method records).
#pragma once

#include <Python.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/signature.hpp"

namespace verided::py {

struct MethodSpec {
  std::string name;
  std::string doc;
  CallKind kind;
  int flags = 0;
  PyCFunction function = nullptr;
  std::vector<Param> params;
  const Signature** signature_slot = nullptr;  // where the trampoline finds its signature
  // The text signature the documentation shows, when it is written out rather than derived
  // from the parameters (a default whose repr differs from the documented form).
  std::string text_signature;
};

struct GetSetSpec {
  std::string name;
  std::optional<std::string> doc;
  getter get = nullptr;
  setter set = nullptr;
};

struct ClassSpec {
  std::string qualified_name;  // "module.Name"; without a dot the class reports "builtins"
  std::string doc;
  Py_ssize_t basicsize = 0;
  bool subclassable = false;
  PyTypeObject* (*base)() = nullptr;       // the Python base class, when not `object`
  bool not_instantiable = false;            // calling the class is the interpreter's TypeError
  destructor dealloc = nullptr;
  newfunc tp_new = nullptr;                 // constructor trampoline or "no constructor"
  std::optional<MethodSpec> constructor;    // signature of __new__ when there is one
  std::vector<MethodSpec> methods;
  std::vector<GetSetSpec> getsets;
  reprfunc repr = nullptr;
  reprfunc str = nullptr;
  richcmpfunc richcompare = nullptr;
  hashfunc hash = nullptr;
  std::vector<std::pair<std::string, PyObject* (*)()>> class_attrs;
  // Class attributes made from the new type itself (variant objects of an enumeration).
  std::vector<std::pair<std::string, PyObject* (*)(PyTypeObject*)>> type_attrs;
  getiterfunc iter = nullptr;
  iternextfunc iternext = nullptr;
  lenfunc length = nullptr;  // len(): both the sequence and the mapping slot
  objobjproc contains = nullptr;  // the `in` test
  inquiry truth = nullptr;   // bool()
  unaryfunc integer = nullptr;  // int() and the index protocol
  binaryfunc add = nullptr;     // `+`, either operand order
  std::string definition_error;  // a malformed binding line, reported at build

  // Storage the type object points into.
  std::deque<std::string> strings;
  std::vector<PyMethodDef> method_table;
  std::vector<PyGetSetDef> getset_table;

  // Out of line: a class definition returns its spec by value, and the copy and the
  // destruction of the temporary would otherwise be expanded in every class's definition.
  ClassSpec();
  ClassSpec(const ClassSpec&);
  ClassSpec(ClassSpec&&);
  ClassSpec& operator=(const ClassSpec&);
  ClassSpec& operator=(ClassSpec&&);
  ~ClassSpec();

  std::string short_name() const;
};

// The steps of a class definition that do not depend on the bound type. ClassDef<T> calls
// them, so each class's definition is a row of calls instead of their bodies again.
void begin_spec(ClassSpec& spec, const char* qualified_name, const char* doc, Py_ssize_t basicsize,
                destructor dealloc);
void set_constructor(ClassSpec& spec, newfunc tp_new, std::vector<Param> params, const Signature** signature_slot);
// Applies to the constructor, so it follows `set_constructor`; without one it does nothing.
void set_text_signature(ClassSpec& spec, const char* text);
void add_method(ClassSpec& spec, const char* name, const char* doc, CallKind kind, int flags, PyCFunction function,
                std::vector<Param> params, const Signature** signature_slot);
// `doc` may be null: the attribute then has no docstring.
void add_getset(ClassSpec& spec, const char* name, const char* doc, getter get, setter set);
// Records the first malformed line: `name` declares `declared` parameters and its function
// takes `arity`. The type is then refused when it is built.
void check_arity(ClassSpec& spec, const char* name, std::size_t declared, std::size_t arity);

// Builds the type object. Requires the lock. Returns a new reference, or null with
// RuntimeError "An error occurred while initializing class {name}" pending, whose
// __cause__ is the underlying error.
PyObject* build_type(ClassSpec& spec);

// Positional tuple + keyword dict (tp_new's calling form) to the vectorcall form.
struct VectorArgs {
  std::vector<PyObject*> values;  // borrowed
  PyRef kwnames;                  // tuple or null
  Py_ssize_t nargs = 0;
};
bool vectorize(PyObject* args, PyObject* kwargs, VectorArgs& out);

// tp_new of a class without a constructor: TypeError "No constructor defined for {name}".
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs);

}  // namespace verided::py
