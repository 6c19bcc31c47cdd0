// Helpers shared by the infrastructure binding classes: the integer and dict argument
// kinds their constructors take, the quoted text form of their representations and the
// blocking call of one store or queue operation on an area's shared runtime.
//
// Everything here requires the interpreter lock, except the operation that
// `run_blocking` drives, which runs with the lock released.
#pragma once

#include <Python.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "core/result.hpp"
#include "core/text_forms.hpp"

namespace verided::py {

// A dict argument that is only type-tested when the call's arguments are read; its
// conversion happens later, in the body, so that its errors carry no argument note.
struct DictArg {
  PyRef dict;
};

template <>
struct Loader<DictArg> {
  bool load(PyObject* o) {
    if (!PyDict_Check(o)) {
      raise_type_mismatch(o, "dict");
      return false;
    }
    value.dict = PyRef::borrow(o);
    return true;
  }
  DictArg&& get() { return std::move(value); }
  DictArg value;
};

// A signed 32-bit integer: the interpreter's index conversion, OverflowError outside the
// range.
template <>
struct Loader<std::int32_t> {
  bool load(PyObject* o) {
    PyRef index = PyRef::steal(PyNumber_Index(o));
    if (!index) return false;
    long long v = PyLong_AsLongLong(index.get());
    if (v == -1 && PyErr_Occurred()) return false;
    if (v > std::numeric_limits<std::int32_t>::max()) {
      PyErr_SetString(PyExc_OverflowError, "signed integer is greater than maximum");
      return false;
    }
    if (v < std::numeric_limits<std::int32_t>::min()) {
      PyErr_SetString(PyExc_OverflowError, "signed integer is less than minimum");
      return false;
    }
    value = static_cast<std::int32_t>(v);
    return true;
  }
  std::int32_t get() { return value; }
  std::int32_t value = 0;
};

// An error value standing for the Python exception already pending: raising it changes
// nothing, so the pending exception (type, text and notes) reaches the caller unchanged.
inline ErrorValue pending_error() {
  static PyObject* const kNoType = nullptr;
  return ErrorValue{ErrorType{&kNoType, nullptr}, std::string()};
}

// The quoted form of a text in representations: double quotes, backslash escapes.
inline std::string quoted(std::string_view text) { return core::text_forms::string_debug(text); }

// Runs one operation to completion on `runtime` with the interpreter lock released and
// maps its error to RuntimeError with the error's own text. `make` builds the operation's
// task; it is called before the lock is released and must own everything it uses.
template <class T, class E, class Make>
std::expected<T, ErrorValue> run_blocking(async::Runtime& runtime, Make&& make) {
  async::Task<Result<T, E>> task = std::forward<Make>(make)();
  Result<T, E> result = block_on(runtime, std::move(task));
  if (!result) return std::unexpected(runtime_error(result.error().message()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

}  // namespace verided::py
