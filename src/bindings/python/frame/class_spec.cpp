#include "bindings/python/frame/class_spec.hpp"

#include <fmt/format.h>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/instance.hpp"
#include "bindings/python/frame/once_cell.hpp"

namespace verided::py {

namespace {

// Replaces the pending error by RuntimeError(message) whose __cause__ is that error.
void wrap_pending(const std::string& message) {
  PyRef cause = take_pending_exception();
  PyRef msg = PyRef::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  PyRef wrapped = msg ? PyRef::steal(PyObject_CallFunctionObjArgs(PyExc_RuntimeError, msg.get(), nullptr)) : PyRef{};
  if (!wrapped) return;
  if (cause) PyException_SetCause(wrapped.get(), cause.release());  // steals the cause
  PyErr_SetObject(PyExc_RuntimeError, wrapped.get());
}

const char* keep(ClassSpec& spec, std::string s) { return spec.strings.emplace_back(std::move(s)).c_str(); }

std::string with_signature(const std::string& text_signature, const std::string& doc) {
  return text_signature + "\n--\n\n" + doc;
}

bool prepare_method(MethodSpec& m, std::string full_name, std::string_view sig_name,
                    std::string* doc_out) {
  auto* sig = new Signature(std::move(full_name), m.kind, m.params);  // lives as long as the type
  if (!sig->prepare()) return false;
  *m.signature_slot = sig;
  *doc_out = with_signature(m.text_signature.empty() ? sig->text_signature(sig_name) : m.text_signature, m.doc);
  return true;
}

// A class without a module path makes the interpreter warn ("builtin type X has no
// __module__ attribute") while it builds the type; the module is set right after, so the
// warning is silenced around the build (it would otherwise fail the import under -W error).
PyRef type_from_spec(PyType_Spec* type_spec, PyTypeObject* base) {
  if (base == nullptr) return PyRef::steal(PyType_FromSpec(type_spec));
  return PyRef::steal(PyType_FromSpecWithBases(type_spec, reinterpret_cast<PyObject*>(base)));
}

PyRef type_without_module(PyType_Spec* type_spec, PyTypeObject* base) {
  PyRef warnings = PyRef::steal(PyImport_ImportModule("warnings"));
  if (!warnings) return PyRef();
  PyRef guard = PyRef::steal(PyObject_CallMethod(warnings.get(), "catch_warnings", nullptr));
  if (!guard) return PyRef();
  PyRef entered = PyRef::steal(PyObject_CallMethod(guard.get(), "__enter__", nullptr));
  if (!entered) return PyRef();
  PyRef filtered = PyRef::steal(PyObject_CallMethod(warnings.get(), "filterwarnings", "ssO", "ignore",
                                                    "builtin type .* has no __module__ attribute",
                                                    PyExc_DeprecationWarning));
  PyRef type = filtered ? type_from_spec(type_spec, base) : PyRef();
  PyObject *etype = nullptr, *evalue = nullptr, *etb = nullptr;
  PyErr_Fetch(&etype, &evalue, &etb);
  PyRef exited = PyRef::steal(PyObject_CallMethod(guard.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
  if (etype != nullptr) {
    PyErr_Restore(etype, evalue, etb);
    return PyRef();
  }
  if (!exited) return PyRef();
  return type;
}

// The method and property tables the type points at: kept in the spec, which outlives it.
bool fill_tables(ClassSpec& spec, const std::string& short_name, std::string* class_doc) {
  if (spec.constructor) {
    if (!prepare_method(*spec.constructor, short_name + ".__new__()", short_name, class_doc)) return false;
  }
  spec.method_table.clear();
  for (auto& m : spec.methods) {
    std::string doc = m.doc;
    if (!prepare_method(m, fmt::format("{}.{}()", short_name, m.name), m.name, &doc)) return false;
    spec.method_table.push_back(PyMethodDef{keep(spec, m.name), m.function, m.flags, keep(spec, doc)});
  }
  spec.method_table.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});

  spec.getset_table.clear();
  for (auto& g : spec.getsets)
    spec.getset_table.push_back(
        PyGetSetDef{keep(spec, g.name), g.get, g.set, g.doc ? keep(spec, *g.doc) : nullptr, nullptr});
  spec.getset_table.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
  return true;
}

std::vector<PyType_Slot> type_slots(ClassSpec& spec, const std::string& class_doc) {
  std::vector<PyType_Slot> slots;
  const auto add = [&slots](int slot, auto* fn) {
    if (fn != nullptr) slots.push_back({slot, reinterpret_cast<void*>(fn)});
  };
  slots.push_back({Py_tp_doc, const_cast<char*>(keep(spec, class_doc))});
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(spec.dealloc)});
  if (!spec.not_instantiable) add(Py_tp_new, spec.tp_new ? spec.tp_new : &no_constructor);
  slots.push_back({Py_tp_methods, spec.method_table.data()});
  slots.push_back({Py_tp_getset, spec.getset_table.data()});
  add(Py_tp_repr, spec.repr);
  add(Py_tp_str, spec.str);
  add(Py_tp_iter, spec.iter);
  add(Py_tp_iternext, spec.iternext);
  add(Py_nb_bool, spec.truth);
  add(Py_nb_int, spec.integer);
  add(Py_nb_index, spec.integer);
  add(Py_nb_add, spec.add);
  add(Py_sq_contains, spec.contains);
  add(Py_sq_length, spec.length);
  add(Py_mp_length, spec.length);
  if (spec.richcompare) {
    add(Py_tp_richcompare, spec.richcompare);
    // Equality without a hash of its own makes the class unhashable.
    add(Py_tp_hash, spec.hash ? spec.hash : &PyObject_HashNotImplemented);
  } else {
    add(Py_tp_hash, spec.hash);
  }
  slots.push_back({0, nullptr});
  return slots;
}

PyRef create_type(ClassSpec& spec, std::vector<PyType_Slot>& slots) {
  // Mutable on purpose (no Py_TPFLAGS_IMMUTABLETYPE): class attributes are set below and
  // by later registration steps.
  PyType_Spec type_spec{keep(spec, spec.qualified_name), static_cast<int>(spec.basicsize), 0,
                        static_cast<unsigned int>(Py_TPFLAGS_DEFAULT | (spec.subclassable ? Py_TPFLAGS_BASETYPE : 0) |
                                                  (spec.not_instantiable ? Py_TPFLAGS_DISALLOW_INSTANTIATION : 0)),
                        slots.data()};
  PyTypeObject* base = nullptr;
  if (spec.base != nullptr && (base = spec.base()) == nullptr) return PyRef();
  return spec.qualified_name.find('.') == std::string::npos ? type_without_module(&type_spec, base)
                                                            : type_from_spec(&type_spec, base);
}

bool set_made_attribute(PyObject* type, const std::string& short_name, const std::string& name, PyObject* made) {
  PyRef value = PyRef::steal(made);
  if (value && PyObject_SetAttrString(type, name.c_str(), value.get()) >= 0) return true;
  if (!PyErr_Occurred()) runtime_error("class attribute could not be created").raise();
  wrap_pending(fmt::format("An error occurred while initializing `{}.{}`", short_name, name));
  return false;
}

bool set_type_attributes(const ClassSpec& spec, PyObject* type, const std::string& short_name) {
  // __doc__ is the docstring without the text signature (which stays readable as
  // __text_signature__); set explicitly since not every interpreter derives it right.
  PyRef doc = PyRef::steal(PyUnicode_FromStringAndSize(spec.doc.data(), static_cast<Py_ssize_t>(spec.doc.size())));
  if (!doc || PyObject_SetAttrString(type, "__doc__", doc.get()) < 0) return false;

  // A heap type without a module path in its name would have no __module__ at all.
  if (spec.qualified_name.find('.') == std::string::npos) {
    PyRef builtins = PyRef::steal(PyUnicode_FromString("builtins"));
    if (!builtins || PyObject_SetAttrString(type, "__module__", builtins.get()) < 0) return false;
  }
  for (auto& [name, make] : spec.class_attrs)
    if (!set_made_attribute(type, short_name, name, make())) return false;
  for (auto& [name, make] : spec.type_attrs)
    if (!set_made_attribute(type, short_name, name, make(reinterpret_cast<PyTypeObject*>(type)))) return false;
  return true;
}

bool build_inner(ClassSpec& spec, PyObject** out) {
  if (!spec.definition_error.empty()) {
    runtime_error(spec.definition_error).raise();
    return false;
  }
  const std::string short_name = spec.short_name();
  std::string class_doc = spec.doc;
  if (!fill_tables(spec, short_name, &class_doc)) return false;
  std::vector<PyType_Slot> slots = type_slots(spec, class_doc);
  PyRef type = create_type(spec, slots);
  if (!type || !set_type_attributes(spec, type.get(), short_name)) return false;
  *out = type.release();
  return true;
}

}  // namespace

std::string ClassSpec::short_name() const {
  auto dot = qualified_name.rfind('.');
  return dot == std::string::npos ? qualified_name : qualified_name.substr(dot + 1);
}

PyObject* build_type(ClassSpec& spec) {
  PyObject* type = nullptr;
  if (build_inner(spec, &type)) return type;
  if (!PyErr_Occurred()) runtime_error("type creation failed").raise();
  wrap_pending(fmt::format("An error occurred while initializing class {}", spec.short_name()));
  return nullptr;
}

bool vectorize(PyObject* args, PyObject* kwargs, VectorArgs& out) {
  out.nargs = args != nullptr ? PyTuple_Size(args) : 0;
  out.values.clear();
  for (Py_ssize_t i = 0; i < out.nargs; ++i) out.values.push_back(PyTuple_GetItem(args, i));
  if (kwargs != nullptr && PyDict_Size(kwargs) > 0) {
    out.kwnames = PyRef::steal(PyTuple_New(PyDict_Size(kwargs)));
    if (!out.kwnames) return false;
    Py_ssize_t pos = 0, i = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      PyTuple_SetItem(out.kwnames.get(), i++, Py_NewRef(key));
      out.values.push_back(value);
    }
  }
  return true;
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  BindingEntry entry;
  PyRef name = PyRef::steal(PyType_GetName(type));
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  type_error(fmt::format("No constructor defined for {}", text ? text : "?")).raise();
  return nullptr;
}

void raise_already_mutably_borrowed() { runtime_error("Already mutably borrowed").raise(); }

PyObject* completed_future(PyObject* value) {
  PyRef asyncio = asyncio_module();
  if (!asyncio) return nullptr;
  PyRef loop = PyRef::steal(PyObject_CallMethod(asyncio.get(), "get_running_loop", nullptr));
  if (!loop) return nullptr;
  PyRef future = PyRef::steal(PyObject_CallMethod(loop.get(), "create_future", nullptr));
  if (!future) return nullptr;
  PyRef set = PyRef::steal(PyObject_CallMethod(future.get(), "set_result", "O", value));
  if (!set) return nullptr;
  return future.release();
}
void raise_already_borrowed() { runtime_error("Already borrowed").raise(); }

ClassSpec::ClassSpec() = default;
ClassSpec::ClassSpec(const ClassSpec&) = default;
ClassSpec::ClassSpec(ClassSpec&&) = default;
ClassSpec& ClassSpec::operator=(const ClassSpec&) = default;
ClassSpec& ClassSpec::operator=(ClassSpec&&) = default;
ClassSpec::~ClassSpec() = default;

void begin_spec(ClassSpec& spec, const char* qualified_name, const char* doc, Py_ssize_t basicsize,
                destructor dealloc) {
  spec.qualified_name = qualified_name;
  spec.doc = doc;
  spec.basicsize = basicsize;
  spec.dealloc = dealloc;
}

void set_constructor(ClassSpec& spec, newfunc tp_new, std::vector<Param> params, const Signature** signature_slot) {
  spec.tp_new = tp_new;
  spec.constructor = MethodSpec{"__new__", "", CallKind::Constructor, 0, nullptr, std::move(params), signature_slot};
}

void set_text_signature(ClassSpec& spec, const char* text) {
  if (spec.constructor) spec.constructor->text_signature = text;
}

void add_method(ClassSpec& spec, const char* name, const char* doc, CallKind kind, int flags, PyCFunction function,
                std::vector<Param> params, const Signature** signature_slot) {
  MethodSpec method{name, doc, kind, flags, function, std::move(params), signature_slot};
  // A later definition of a name replaces the earlier one, as in a class body: a class may
  // take a shared shape and give one of its methods a body of its own.
  for (MethodSpec& existing : spec.methods) {
    if (existing.name == name) {
      existing = std::move(method);
      return;
    }
  }
  spec.methods.push_back(std::move(method));
}

void add_getset(ClassSpec& spec, const char* name, const char* doc, getter get, setter set) {
  spec.getsets.push_back(GetSetSpec{name, doc ? std::optional<std::string>(doc) : std::nullopt, get, set});
}

void check_arity(ClassSpec& spec, const char* name, std::size_t declared, std::size_t arity) {
  if (declared != arity && spec.definition_error.empty())
    spec.definition_error =
        fmt::format("{}: {} declares {} parameters, its function takes {}", spec.qualified_name, name, declared, arity);
}

}  // namespace verided::py
