#include "bindings/python/frame/everyday_values.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/once_cell.hpp"
#include "bindings/python/frame/py_calls.hpp"

namespace verided::py {

namespace {

PlainForm refused() { return PlainForm{PyRef{}, true}; }

// A new reference as the plain form; a null one is a failure whose error is pending.
PlainForm made(PyRef object) {
  if (!object) return refused();
  return PlainForm{std::move(object), false};
}

std::string type_name_of(PyObject* object) { return pycall::type_name(object).value_or("object"); }

// The repr() text, for messages; "?" when it cannot be had.
std::string repr_of(PyObject* object) {
  PyRef text = PyRef::steal(PyObject_Repr(object));
  auto utf8 = text ? pycall::text_of(text.get()) : std::nullopt;
  if (!utf8) PyErr_Clear();
  return utf8.value_or("?");
}

// Types of a module, looked up once the module has been imported by someone else: the
// tuple of the named attributes, or null (no error pending) while the module is not loaded.
class LoadedTypes {
 public:
  constexpr LoadedTypes(const char* module, const char* first, const char* second)
      : module_(module), first_(first), second_(second) {}

  PyObject* get() {
    if (PyObject* held = cell_.peek()) return held;
    if (PyDict_GetItemString(PyImport_GetModuleDict(), module_) == nullptr) return nullptr;  // borrowed
    PyObject* types = cell_.get_or_init([this]() -> PyObject* {
      PyRef module = pycall::import_module(module_);
      PyRef first = module ? pycall::attr(module.get(), first_) : PyRef{};
      PyRef second = first && second_ != nullptr ? pycall::attr(module.get(), second_) : PyRef{};
      if (!first || (second_ != nullptr && !second)) return nullptr;
      return second ? PyTuple_Pack(2, first.get(), second.get()) : PyTuple_Pack(1, first.get());
    });
    if (types == nullptr) PyErr_Clear();  // a module without the type: nothing is of it
    return types;
  }

 private:
  GilOnceCell cell_;
  const char* module_;
  const char* first_;
  const char* second_;
};

LoadedTypes g_numpy_scalar("numpy", "generic", nullptr);
LoadedTypes g_numpy_array("numpy", "ndarray", nullptr);
LoadedTypes g_exact_numbers_decimal("decimal", "Decimal", nullptr);
LoadedTypes g_exact_numbers_fraction("fractions", "Fraction", nullptr);

bool is_instance_of(PyObject* object, LoadedTypes& types) {
  PyObject* tuple = types.get();
  if (tuple == nullptr) return false;
  const int is = PyObject_IsInstance(object, tuple);
  if (is < 0) PyErr_Clear();
  return is == 1;
}

// The one-letter kind of a numpy object's dtype ('b', 'i', 'u', 'f', 'c', 'M', ...), with
// its item size; kind 0 when it cannot be read.
struct DtypeKind {
  char kind = 0;
  long itemsize = 0;
};

DtypeKind dtype_kind(PyObject* object) {
  PyRef dtype = pycall::attr(object, "dtype");
  PyRef kind = dtype ? pycall::attr(dtype.get(), "kind") : PyRef{};
  PyRef size = kind ? pycall::attr(dtype.get(), "itemsize") : PyRef{};
  auto letter = kind ? pycall::text_of(kind.get()) : std::nullopt;
  const long itemsize = size ? PyLong_AsLong(size.get()) : -1;
  if (!letter || letter->size() != 1 || itemsize < 0) {
    PyErr_Clear();
    return {};
  }
  return DtypeKind{(*letter)[0], itemsize};
}

std::string dtype_text(PyObject* array) {
  PyRef dtype = pycall::attr(array, "dtype");
  PyRef text = dtype ? PyRef::steal(PyObject_Str(dtype.get())) : PyRef{};
  auto utf8 = text ? pycall::text_of(text.get()) : std::nullopt;
  if (!utf8) PyErr_Clear();
  return utf8.value_or("?");
}

// The int `__index__` gives, within the signed 64-bit range of an Integer.
PlainForm integer_form(PyObject* object) {
  PyRef index = PyRef::steal(PyNumber_Index(object));
  if (!index) return refused();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) return refused();
  if (overflow != 0) {
    PyErr_SetString(PyExc_OverflowError,
                    fmt::format("{} {} is outside the Integer range -9223372036854775808 to 9223372036854775807: "
                                "pass float(x) to round it or str(x) to keep its digits",
                                type_name_of(object), repr_of(index.get()))
                        .c_str());
    return refused();
  }
  return made(std::move(index));
}

// x != x, asked of the object itself (RichCompareBool would take an object as equal to
// itself without asking).
bool is_nan(PyObject* object) {
  PyRef differs = PyRef::steal(PyObject_RichCompare(object, object, Py_NE));
  const int truth = differs ? PyObject_IsTrue(differs.get()) : -1;
  if (truth < 0) PyErr_Clear();
  return truth == 1;
}

// The float that equals the object exactly (NaN for a NaN); a number no double holds is
// refused naming its type.
PlainForm exact_float_form(PyObject* object) {
  PyRef number = PyRef::steal(PyNumber_Float(object));
  if (!number) PyErr_Clear();  // a signalling NaN, a fraction past the largest double
  int same = number ? PyObject_RichCompareBool(number.get(), object, Py_EQ) : 0;
  if (same < 0) {
    PyErr_Clear();
    same = 0;
  }
  if (same == 0 && number && std::isnan(PyFloat_AsDouble(number.get())) && is_nan(object)) same = 1;
  if (same == 1) return made(std::move(number));
  const std::string type = type_name_of(object);
  PyErr_SetString(PyExc_TypeError,
                  fmt::format("cannot convert Python type '{}' to Verided Value exactly: no double holds {}; "
                              "pass float(x) to round it or str(x) to keep its digits",
                              type, repr_of(object))
                      .c_str());
  return refused();
}

PlainForm numpy_scalar_form(PyObject* object) {
  const DtypeKind dtype = dtype_kind(object);
  switch (dtype.kind) {
    case 'b': {
      const int truth = PyObject_IsTrue(object);
      if (truth < 0) return refused();
      return made(PyRef::borrow(truth ? Py_True : Py_False));
    }
    case 'i':
    case 'u':
      return integer_form(object);
    case 'f':
      return exact_float_form(object);
    default:
      return {};  // dates, durations, complex: refused by the caller naming the type
  }
}

// Element kinds an array may hold: their elements come out as values of their own.
bool array_kind_taken(char kind) {
  return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f' || kind == 'U' || kind == 'S' || kind == 'O';
}

PlainForm numpy_array_form(PyObject* array) {
  const DtypeKind dtype = dtype_kind(array);
  if (!array_kind_taken(dtype.kind)) {
    PyErr_SetString(PyExc_TypeError,
                    fmt::format("cannot convert a numpy array of dtype '{}' to Verided Value: pass a list of the "
                                "values it stands for (arr.astype(str).tolist() for dates)",
                                dtype_text(array))
                        .c_str());
    return refused();
  }
  PyRef ndim = pycall::attr(array, "ndim");
  const long dims = ndim ? PyLong_AsLong(ndim.get()) : -1;
  if (dims < 0) return refused();
  if (dims == 0) {
    PyRef no_index = PyRef::steal(PyTuple_New(0));
    return made(no_index ? PyRef::steal(PyObject_GetItem(array, no_index.get())) : PyRef{});
  }
  // tolist() gives exact Python values; the elements of a long double and of a uint64 array
  // are kept as numpy scalars instead, for the exactness and range checks that name them.
  const bool checked_elements = (dtype.kind == 'f' && dtype.itemsize > 8) || (dtype.kind == 'u' && dtype.itemsize >= 8);
  if (checked_elements) return made(PyRef::steal(PySequence_List(array)));
  PyRef tolist = pycall::attr(array, "tolist");
  return made(tolist ? pycall::call0(tolist.get()) : PyRef{});
}

PlainForm path_form(PyObject* object) {
  PyRef path = PyRef::steal(PyOS_FSPath(object));
  if (!path) return refused();
  if (!PyBytes_Check(path.get())) return made(std::move(path));
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(path.get(), &data, &size) < 0) return refused();
  return made(PyRef::steal(PyUnicode_DecodeFSDefaultAndSize(data, size)));
}

bool is_plain(PyObject* o) {
  return o == Py_None || PyBool_Check(o) || PyLong_Check(o) || PyFloat_Check(o) || PyUnicode_Check(o) ||
         PyBytes_Check(o) || PyList_Check(o) || PyDict_Check(o);
}

bool has_fspath(PyObject* object) {
  return PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__fspath__") == 1;
}

}  // namespace

PlainForm plain_form(PyObject* o) {
  if (is_plain(o)) return {};
  if (PyTuple_Check(o)) return made(PyRef::steal(PySequence_List(o)));
  if (is_instance_of(o, g_numpy_scalar)) return numpy_scalar_form(o);
  if (is_instance_of(o, g_numpy_array)) return numpy_array_form(o);
  if (is_instance_of(o, g_exact_numbers_decimal) || is_instance_of(o, g_exact_numbers_fraction))
    return exact_float_form(o);
  if (has_fspath(o)) return path_form(o);
  if (PyIndex_Check(o)) return integer_form(o);
  return {};
}

namespace {

// `default=` of json.dumps: the plain form, or json's own refusal for any other object.
PyObject* json_default(PyObject*, PyObject* object) {
  PlainForm plain = plain_form(object);
  if (plain.refused) return nullptr;
  if (plain.object) return plain.object.release();
  PyErr_SetString(PyExc_TypeError,
                  fmt::format("Object of type {} is not JSON serializable", type_name_of(object)).c_str());
  return nullptr;
}

PyMethodDef g_json_default_def{"plain_form", json_default, METH_O,
                               "The plain value an everyday Python value stands for."};
GilOnceCell g_json_dumps_keywords;

}  // namespace

PyRef json_dumps(PyObject* object) {
  PyObject* keywords = g_json_dumps_keywords.get_or_init([]() -> PyObject* {
    PyRef hook = PyRef::steal(PyCFunction_New(&g_json_default_def, nullptr));
    PyRef kwargs = hook ? PyRef::steal(PyDict_New()) : PyRef{};
    if (!kwargs || PyDict_SetItemString(kwargs.get(), "default", hook.get()) < 0) return nullptr;
    return kwargs.release();
  });
  if (keywords == nullptr) return {};
  PyRef json = pycall::import_module("json");
  PyRef dumps = json ? pycall::attr(json.get(), "dumps") : PyRef{};
  PyRef args = dumps ? PyRef::steal(PyTuple_Pack(1, object)) : PyRef{};
  return args ? PyRef::steal(PyObject_Call(dumps.get(), args.get(), keywords)) : PyRef{};
}

}  // namespace verided::py
