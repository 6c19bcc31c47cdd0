#include "bindings/python/frame/ndarray.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include <fmt/format.h>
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

namespace {

PyObject* numpy_function(GilOnceCell& cell, const char* name) {
  return cell.get_or_init([name]() -> PyObject* {
    PyRef numpy = PyRef::steal(PyImport_ImportModule("numpy"));
    return numpy ? PyObject_GetAttrString(numpy.get(), name) : nullptr;
  });
}

PyObject* numpy_asarray() {
  static GilOnceCell cell;
  return numpy_function(cell, "asarray");
}

// str(o), or empty with nothing pending.
std::string object_text(PyObject* o) {
  PyRef text = PyRef::steal(PyObject_Str(o));
  const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : nullptr;
  if (utf8 == nullptr) {
    PyErr_Clear();
    return {};
  }
  return utf8;
}

// str(getattr(o, name)), or empty with nothing pending.
std::string text_attribute(PyObject* o, const char* name) {
  PyRef value = PyRef::steal(PyObject_GetAttrString(o, name));
  PyRef text = value ? PyRef::steal(PyObject_Str(value.get())) : PyRef();
  const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : nullptr;
  if (utf8 == nullptr) {
    PyErr_Clear();
    return {};
  }
  return utf8;
}

std::string type_name(PyObject* o) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(o)));
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return "object";
  }
  return text;
}

// Booleans, signed and unsigned integers and real floats are numbers, which float64 holds
// up to its rounding (integers past 2^53 are rounded: class labels, which must stay exact,
// are read from the array as given instead); objects, complex numbers, text, bytes and
// dates are not numbers.
bool real_numeric_kind(const std::string& kind) { return kind == "b" || kind == "i" || kind == "u" || kind == "f"; }

// " (the integer N is past the 64-bit range)" for the first Python int of an object array
// that neither int64 nor uint64 holds (numpy keeps those as objects), else empty; nothing
// is left pending.
std::string integer_past_64_bits(PyObject* array) {
  PyRef flat = PyRef::steal(PyObject_CallMethod(array, "ravel", nullptr));
  PyRef items = flat ? PyRef::steal(PyObject_CallMethod(flat.get(), "tolist", nullptr)) : PyRef();
  if (!items || !PyList_Check(items.get())) {
    PyErr_Clear();
    return {};
  }
  for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
    PyObject* item = PyList_GetItem(items.get(), i);
    if (!PyLong_Check(item) || PyBool_Check(item)) continue;
    int overflow = 0;
    (void)PyLong_AsLongLongAndOverflow(item, &overflow);
    if (overflow == 0) continue;
    if (overflow > 0) {
      (void)PyLong_AsUnsignedLongLong(item);
      if (!PyErr_Occurred()) continue;
      PyErr_Clear();
    }
    const std::string text = object_text(item);
    return text.empty() ? std::string() : fmt::format(" (the integer {} is past the 64-bit range)", text);
  }
  return {};
}

}  // namespace

PyRef real_numeric_array(PyObject* o) {
  PyTypeObject* ndarray = ndarray_type();
  if (ndarray == nullptr) return PyRef();
  PyRef array;
  if (PyObject_TypeCheck(o, ndarray)) {
    array = PyRef::borrow(o);
  } else {
    PyObject* asarray = numpy_asarray();
    if (asarray == nullptr) return PyRef();
    array = PyRef::steal(PyObject_CallFunctionObjArgs(asarray, o, nullptr));
    if (!array) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError)) return PyRef();
      PyErr_Clear();
      type_error(fmt::format("expected a real numeric array or a nested list of numbers, got {}", type_name(o))).raise();
      return PyRef();
    }
  }
  PyRef dtype = PyRef::steal(PyObject_GetAttrString(array.get(), "dtype"));
  if (!dtype) return PyRef();
  const std::string kind = text_attribute(dtype.get(), "kind");
  if (!real_numeric_kind(kind)) {
    const std::string past = kind == "O" ? integer_past_64_bits(array.get()) : std::string();
    type_error(fmt::format("expected a real numeric array or a nested list of numbers, got {} of dtype {}{}",
                           type_name(o), object_text(dtype.get()), past))
        .raise();
    return PyRef();
  }
  return array;
}

namespace {

// A C-contiguous native float64 copy of a real numeric ndarray, made by numpy.
PyRef as_f64(PyObject* array) {
  PyObject* asarray = numpy_asarray();
  if (asarray == nullptr) return PyRef();
  PyRef kwargs = PyRef::steal(Py_BuildValue("{ss}", "dtype", "float64"));
  PyRef args = kwargs ? PyRef::steal(PyTuple_Pack(1, array)) : PyRef();
  return args ? PyRef::steal(PyObject_Call(asarray, args.get(), kwargs.get())) : PyRef();
}

std::string shape_text(const Py_buffer& view) {
  if (view.ndim == 0) return "()";
  std::string text = "(";
  for (int axis = 0; axis < view.ndim; ++axis)
    text += fmt::format("{}{}", axis == 0 ? "" : ", ", view.shape[axis]);
  return text + (view.ndim == 1 ? ",)" : ")");
}

void raise_rank_mismatch(int expected, const Py_buffer& view) {
  std::string hint;
  if (expected == 2 && view.ndim == 1)
    hint = " (reshape a single feature with x.reshape(-1, 1), a single sample with x.reshape(1, -1))";
  value_error(fmt::format("expected a {}-D array, got a {}-D array of shape {}{}", expected, view.ndim,
                          shape_text(view), hint))
      .raise();
}

std::string cell_text(int rank, std::size_t row, std::size_t col) {
  return rank == 1 ? fmt::format("row {}", row) : fmt::format("row {}, column {}", row, col);
}

// The first value the policy refuses among rows [first_row, last_row), in row-major order
// whatever the layout: false with the ValueError naming its cell.
bool check_rows(const Py_buffer& view, NonFinite policy, std::size_t cols, std::size_t first_row,
                std::size_t last_row) {
  const auto* base = static_cast<const char*>(view.buf);
  const Py_ssize_t row_stride = view.strides[0];
  const Py_ssize_t col_stride = view.ndim == 2 ? view.strides[1] : 0;
  for (std::size_t row = first_row; row < last_row; ++row) {
    const char* line = base + static_cast<Py_ssize_t>(row) * row_stride;
    for (std::size_t col = 0; col < cols; ++col) {
      double value;
      std::memcpy(&value, line + static_cast<Py_ssize_t>(col) * col_stride, sizeof value);
      if (std::isfinite(value)) continue;
      if (std::isnan(value)) {
        if (policy == NonFinite::allow_nan) continue;
        value_error(fmt::format("input contains NaN at {} \u2014 preprocess with imputation or removal",
                                cell_text(view.ndim, row, col)))
            .raise();
      } else {
        value_error(fmt::format("input contains Inf at {} \u2014 scale or clip extreme values",
                                cell_text(view.ndim, row, col)))
            .raise();
      }
      return false;
    }
  }
  return true;
}

// Whether n consecutive doubles from `first` are all finite, without a branch per value, so
// the test runs as fast as memory delivers them.
bool all_finite(const char* first, std::size_t n) {
  constexpr std::uint64_t kExponent = 0x7ff0000000000000;
  std::uint64_t refused = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, first + i * sizeof bits, sizeof bits);
    refused |= static_cast<std::uint64_t>((bits & kExponent) == kExponent);
  }
  return refused == 0;
}

// The first value the policy refuses, in row-major order whatever the layout: false with
// the ValueError naming its cell. Values stored contiguously in that order are tested a run
// at a time, and a run that holds a value that is not finite is walked again cell by cell.
bool check_values(const Py_buffer& view, NonFinite policy) {
  if (policy == NonFinite::accept) return true;
  const Py_ssize_t row_stride = view.strides[0];
  const Py_ssize_t col_stride = view.ndim == 2 ? view.strides[1] : 0;
  // A zero stride repeats one value along its axis (a broadcast view): its first place
  // stands for all of them, so a huge broadcast is scanned in the time of one line.
  const auto extent = [](Py_ssize_t length, Py_ssize_t stride) {
    return static_cast<std::size_t>(stride == 0 ? std::min<Py_ssize_t>(length, 1) : length);
  };
  const std::size_t rows = extent(view.shape[0], row_stride);
  const std::size_t cols = view.ndim == 2 ? extent(view.shape[1], col_stride) : 1;
  constexpr auto kValue = static_cast<Py_ssize_t>(sizeof(double));
  const bool dense_rows = cols <= 1 || col_stride == kValue;
  const bool dense = dense_rows && (rows <= 1 || row_stride == static_cast<Py_ssize_t>(cols) * kValue);
  if (!dense || cols == 0) return check_rows(view, policy, cols, 0, rows);
  constexpr std::size_t kRunRows = 1024;
  const std::size_t run_rows = std::max<std::size_t>(1, kRunRows * 8 / std::max<std::size_t>(cols, 8));
  const auto* base = static_cast<const char*>(view.buf);
  for (std::size_t first = 0; first < rows; first += run_rows) {
    const std::size_t last = std::min(rows, first + run_rows);
    if (all_finite(base + static_cast<Py_ssize_t>(first) * row_stride, (last - first) * cols)) continue;
    if (!check_rows(view, policy, cols, first, last)) return false;
  }
  return true;
}

}  // namespace

template <int Rank>
bool F64Array<Rank>::hold(PyRef array) {
  if (PyObject_GetBuffer(array.get(), &view_, PyBUF_RECORDS_RO) < 0) return false;
  held_ = true;
  owner_ = std::move(array);
  return true;
}

// The common case, read without asking numpy anything: an ndarray whose buffer is native
// float64 already. False with nothing held or pending otherwise.
template <int Rank>
bool F64Array<Rank>::hold_native_f64(PyObject* o) {
  PyTypeObject* ndarray = ndarray_type();
  if (ndarray == nullptr || !PyObject_TypeCheck(o, ndarray)) {
    PyErr_Clear();
    return false;
  }
  if (!hold(PyRef::borrow(o))) {
    PyErr_Clear();
    return false;
  }
  if (view_.itemsize == static_cast<Py_ssize_t>(sizeof(double)) && native_f64_format(view_.format)) return true;
  PyBuffer_Release(&view_);
  held_ = false;
  owner_ = PyRef();
  return false;
}

template <int Rank>
bool F64Array<Rank>::load(PyObject* o, NonFinite policy, bool as_column) {
  if (!hold_native_f64(o)) {
    PyRef array = real_numeric_array(o);
    if (!array) return false;
    if (!hold(std::move(array))) return false;
  }
  if (view_.itemsize != static_cast<Py_ssize_t>(sizeof(double)) || !native_f64_format(view_.format)) {
    PyRef converted = as_f64(owner_.get());
    PyBuffer_Release(&view_);
    held_ = false;
    if (!converted || !hold(std::move(converted))) return false;
  }
  if (as_column && Rank == 2 && view_.ndim == 1) {
    PyRef column = PyRef::steal(PyObject_CallMethod(owner_.get(), "reshape", "(ii)", -1, 1));
    PyBuffer_Release(&view_);
    held_ = false;
    if (!column || !hold(std::move(column))) return false;
  }
  if (view_.ndim != Rank) {
    raise_rank_mismatch(Rank, view_);
    return false;
  }
  return check_values(view_, policy);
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
