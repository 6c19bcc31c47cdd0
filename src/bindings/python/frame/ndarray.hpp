// numpy float64 arrays across the boundary, without numpy's C headers.
//
// In: `F64Array<Rank>` is an argument holding a real numeric array of exactly `Rank`
// dimensions as float64. A native float64 ndarray (or subclass) is read in place through
// the buffer protocol: any strides (negative and read-only arrays included), never written,
// never copied, a reference held until the call ends. Any other ndarray of booleans,
// integers or floats, and any nested list or other object numpy reads as one, is converted
// once by numpy itself (`numpy.asarray(x, dtype="float64")`) and the copy held instead.
// Object, complex, string and date arrays are refused with a TypeError naming the type and
// dtype given; a wrong number of dimensions with a ValueError naming both.
//
// The values are data a model learns from, so a NaN or an infinity is refused with a
// ValueError naming its first cell in row-major order. `F64ArrayWithNan<Rank>` lets NaN
// through (the estimators that treat it as a missing value) and still refuses infinities;
// `F64Column` also takes a 1-D array as a single column.
//
// Out: `f64_array_from` moves an owned buffer into a small exporter object and wraps it
// with `numpy.frombuffer`, so the result array owns the library's memory and nothing is
// copied. Everything here requires the interpreter lock.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <vector>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/py_ref.hpp"

namespace verided::py {

// numpy.ndarray (borrowed, kept for the process), or null with the import error pending.
PyTypeObject* ndarray_type();

// `o` as an ndarray of a real numeric dtype, as given (itself when it is one: its dtype is
// kept, so integers stay exact), or null with the error pending: numpy's own for what it
// cannot read as an array (a ragged list), else the TypeError naming what was given.
PyRef real_numeric_array(PyObject* o);

// What the finiteness scan of a loaded array lets through.
enum class NonFinite {
  refuse,     // every value finite
  allow_nan,  // NaN marks a missing value; infinities refused
  accept,     // anything (values the library itself produced or a user's code returned)
};

template <int Rank>
class F64Array {
 public:
  F64Array() = default;
  F64Array(F64Array&& o) noexcept : owner_(std::move(o.owner_)), view_(o.view_), held_(o.held_) {
    o.held_ = false;
  }
  F64Array& operator=(F64Array&&) = delete;
  ~F64Array() {
    if (held_) PyBuffer_Release(&view_);
  }

  const double* data() const { return static_cast<const double*>(view_.buf); }
  std::size_t shape(int axis) const { return static_cast<std::size_t>(view_.shape[axis]); }
  // In elements, not bytes.
  std::ptrdiff_t stride(int axis) const { return view_.strides[axis] / static_cast<Py_ssize_t>(sizeof(double)); }
  PyObject* object() const { return owner_.get(); }

  // False with the error pending when `o` is not a real numeric array of this rank with
  // finite values.
  bool load(PyObject* o) { return load(o, NonFinite::refuse); }
  // `as_column`: a 1-D array (Rank 2 only) is read as an n x 1 matrix.
  bool load(PyObject* o, NonFinite policy, bool as_column = false);

 private:
  bool hold(PyRef array);
  bool hold_native_f64(PyObject* o);
  PyRef owner_;
  Py_buffer view_{};
  bool held_ = false;
};

extern template class F64Array<1>;
extern template class F64Array<2>;

// An array argument read under another policy than the default; `AsColumn` (Rank 2 only)
// also takes a 1-D array as a single column.
template <int Rank, NonFinite Policy, bool AsColumn = false>
class F64ArrayAs : public F64Array<Rank> {
 public:
  bool load(PyObject* o) { return F64Array<Rank>::load(o, Policy, AsColumn); }
};

// NaN stands for a missing value (imputers, the trees).
template <int Rank>
using F64ArrayWithNan = F64ArrayAs<Rank, NonFinite::allow_nan>;
// Any value: data that is measured or profiled rather than learnt from (metrics, profiles).
template <int Rank>
using F64ArrayAnyValue = F64ArrayAs<Rank, NonFinite::accept>;
// A matrix of one feature that may come as a 1-D array.
using F64Column = F64ArrayAs<2, NonFinite::refuse, true>;

template <class Array>
struct ArrayLoader {
  bool load(PyObject* o) { return value.load(o); }
  Array&& get() { return std::move(value); }
  Array value;
};
template <int Rank>
struct Loader<F64Array<Rank>> : ArrayLoader<F64Array<Rank>> {};
template <int Rank, NonFinite Policy, bool AsColumn>
struct Loader<F64ArrayAs<Rank, Policy, AsColumn>> : ArrayLoader<F64ArrayAs<Rank, Policy, AsColumn>> {};

// A new writeable float64 ndarray of `shape` (row-major) over `values`, which it takes
// over; null with an error pending. `values.size()` must be the product of `shape`.
PyObject* f64_array_from(std::vector<double> values, std::size_t length);
PyObject* f64_array_from(std::vector<double> values, std::size_t rows, std::size_t cols);

// An owned float64 vector or row-major matrix as a call result.
struct F64Vector {
  std::vector<double> values;
};
struct F64Matrix {
  std::vector<double> values;
  std::size_t rows = 0, cols = 0;
};

template <>
struct ToPython<F64Vector> {
  static PyObject* convert(F64Vector v) {
    const std::size_t n = v.values.size();
    return f64_array_from(std::move(v.values), n);
  }
};
template <>
struct ToPython<F64Matrix> {
  static PyObject* convert(F64Matrix m) { return f64_array_from(std::move(m.values), m.rows, m.cols); }
};

}  // namespace verided::py
