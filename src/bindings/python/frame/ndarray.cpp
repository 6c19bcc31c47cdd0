#include "bindings/python/frame/ndarray.hpp"

#include <cstring>
#include <utility>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/once_cell.hpp"

namespace verided::py {

PyTypeObject* ndarray_type() {
  static GilOnceCell cell;
  PyObject* type = cell.get_or_init([]() -> PyObject* {
    PyRef numpy = PyRef::steal(PyImport_ImportModule("numpy"));
    return numpy ? PyObject_GetAttrString(numpy.get(), "ndarray") : nullptr;
  });
  return reinterpret_cast<PyTypeObject*>(type);
}

namespace {

// Native float64: numpy writes "d" for the machine's own order, and "<d"/"=d" may appear on
// a little-endian machine.
bool native_f64_format(const char* format) {
  if (format == nullptr) return false;
  if (std::strcmp(format, "d") == 0 || std::strcmp(format, "=d") == 0) return true;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return std::strcmp(format, "<d") == 0;
#else
  return std::strcmp(format, ">d") == 0;
#endif
}

}  // namespace

template <int Rank>
bool F64Array<Rank>::load(PyObject* o) {
  PyTypeObject* ndarray = ndarray_type();
  if (ndarray == nullptr) return false;
  if (!PyObject_TypeCheck(o, ndarray)) {
    raise_type_mismatch(o, ndarray);
    return false;
  }
  if (PyObject_GetBuffer(o, &view_, PyBUF_RECORDS_RO) < 0) {
    PyErr_Clear();
    raise_type_mismatch(o, ndarray);
    return false;
  }
  held_ = true;
  if (view_.ndim != Rank || view_.itemsize != static_cast<Py_ssize_t>(sizeof(double)) ||
      !native_f64_format(view_.format)) {
    PyBuffer_Release(&view_);
    held_ = false;
    raise_type_mismatch(o, ndarray);
    return false;
  }
  owner_ = PyRef::borrow(o);
  return true;
}

template class F64Array<1>;
template class F64Array<2>;

namespace {

// The exporter behind every result array: owns the values and lends them, writeable, to the
// one numpy array made over it (which keeps it alive as its base).
struct OwnedF64 {
  PyObject ob_base;
  std::vector<double>* values;
  Py_ssize_t shape[1];
  Py_ssize_t strides[1];
};

int owned_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  auto* owned = reinterpret_cast<OwnedF64*>(self);
  view->obj = Py_NewRef(self);
  view->buf = owned->values->data();
  view->len = owned->shape[0] * static_cast<Py_ssize_t>(sizeof(double));
  view->readonly = 0;
  view->itemsize = sizeof(double);
  view->format = (flags & PyBUF_FORMAT) != 0 ? const_cast<char*>("d") : nullptr;
  view->ndim = 1;
  view->shape = (flags & PyBUF_ND) == PyBUF_ND ? owned->shape : nullptr;
  view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? owned->strides : nullptr;
  view->suboffsets = nullptr;
  view->internal = nullptr;
  return 0;
}

void owned_releasebuffer(PyObject*, Py_buffer*) {}

void owned_dealloc(PyObject* self) {
  BindingEntry entry;
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<OwnedF64*>(self)->values;
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

PyTypeObject* owned_type() {
  static GilOnceCell cell;
  PyObject* type = cell.get_or_init([]() -> PyObject* {
    static PyType_Slot slots[]{
        {Py_bf_getbuffer, reinterpret_cast<void*>(&owned_getbuffer)},
        {Py_bf_releasebuffer, reinterpret_cast<void*>(&owned_releasebuffer)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&owned_dealloc)},
        {0, nullptr},
    };
    static PyType_Spec spec{"verided._verided.F64Buffer", static_cast<int>(sizeof(OwnedF64)), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    return PyType_FromSpec(&spec);
  });
  return reinterpret_cast<PyTypeObject*>(type);
}

PyObject* frombuffer() {
  static GilOnceCell cell;
  return cell.get_or_init([]() -> PyObject* {
    PyRef numpy = PyRef::steal(PyImport_ImportModule("numpy"));
    return numpy ? PyObject_GetAttrString(numpy.get(), "frombuffer") : nullptr;
  });
}

// A 1-D array over an exporter of `values`; an empty buffer cannot be lent, so an empty
// result is a new empty array instead.
PyRef flat_array(std::vector<double> values) {
  PyObject* from = frombuffer();
  if (from == nullptr) return PyRef();
  PyRef dtype = PyRef::steal(PyUnicode_FromString("float64"));
  if (!dtype) return PyRef();
  if (values.empty()) {
    PyRef empty = PyRef::steal(PyBytes_FromStringAndSize(nullptr, 0));
    if (!empty) return PyRef();
    PyRef flat = PyRef::steal(PyObject_CallFunctionObjArgs(from, empty.get(), dtype.get(), nullptr));
    return flat ? PyRef::steal(PyObject_CallMethod(flat.get(), "copy", nullptr)) : PyRef();
  }
  PyTypeObject* type = owned_type();
  if (type == nullptr) return PyRef();
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyRef owner = PyRef::steal(alloc(type, 0));
  if (!owner) return PyRef();
  auto* owned = reinterpret_cast<OwnedF64*>(owner.get());
  owned->shape[0] = static_cast<Py_ssize_t>(values.size());
  owned->strides[0] = sizeof(double);
  owned->values = new std::vector<double>(std::move(values));
  return PyRef::steal(PyObject_CallFunctionObjArgs(from, owner.get(), dtype.get(), nullptr));
}

}  // namespace

PyObject* f64_array_from(std::vector<double> values, std::size_t) { return flat_array(std::move(values)).release(); }

PyObject* f64_array_from(std::vector<double> values, std::size_t rows, std::size_t cols) {
  PyRef flat = flat_array(std::move(values));
  if (!flat) return nullptr;
  return PyObject_CallMethod(flat.get(), "reshape", "(nn)", static_cast<Py_ssize_t>(rows),
                             static_cast<Py_ssize_t>(cols));
}

}  // namespace verided::py
