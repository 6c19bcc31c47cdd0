// numpy float64 arrays across the boundary, without numpy's C headers.
//
// In: `F64Array<Rank>` is an argument that accepts only a numpy.ndarray (or subclass) of
// exactly `Rank` dimensions holding native float64, and reads it in place through the
// buffer protocol: any strides (negative and read-only arrays included), never written,
// never copied, a reference held until the call ends. Anything else is refused with the
// type-mismatch TypeError naming 'ndarray'.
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

  // False with the TypeError pending when `o` is not a float64 ndarray of this rank.
  bool load(PyObject* o);

 private:
  PyRef owner_;
  Py_buffer view_{};
  bool held_ = false;
};

extern template class F64Array<1>;
extern template class F64Array<2>;

template <int Rank>
struct Loader<F64Array<Rank>> {
  bool load(PyObject* o) { return value.load(o); }
  F64Array<Rank>&& get() { return std::move(value); }
  F64Array<Rank> value;
};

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
