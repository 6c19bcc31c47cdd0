// The one read behind the lock-free counter getters of the bound classes
// (`InFlightCounter.get`, `InferenceEngine.in_flight_count`, the `RuntimeMetrics` counts,
// the `TelemetryMetrics` getters): the value of one atomic load as a Python int. The method
// holds its object under a shared borrow (a writer holding it makes the call fail with
// "Already mutably borrowed" before anything is read) and keeps the interpreter lock;
// nothing blocks, no lock is taken and nothing is allocated beyond the int.
//
// Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "core/result.hpp"

namespace verided::py {

// `loaded` taken as unsigned, so every result lies in 0 .. 18446744073709551615. An int the
// interpreter cannot create ends the call as an aborted operation (PanicException "Python
// API call failed"), the interpreter's pending error printed first.
Result<PyRef, ErrorValue> counter_int(std::uint64_t loaded);

// A getter method over `Load`, the one atomic load of the object's counter:
//   def.method<&read_counter<Metrics, &started>>("workflows_started", "");
template <class Object, std::uint64_t (*Load)(const Object&)>
Result<PyRef, ErrorValue> read_counter(const Object& self) {
  return counter_int(Load(self));
}

}  // namespace verided::py
