/*
 * Makes the Python int for a counter; printing a failure also empties the error slot before the
 * fault returns.
 */
#include "bindings/python/frame/counter_read.hpp"

namespace verided::py {

Result<PyRef, ErrorValue> counter_int(std::uint64_t loaded) {
  PyRef value = PyRef::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(loaded)));
  if (value) return value;
  PyErr_Print();
  return std::unexpected(internal_fault("Python API call failed"));
}

}  // namespace verided::py
