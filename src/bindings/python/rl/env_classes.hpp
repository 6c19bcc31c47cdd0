// The Python class `EnvHandle` (module path verided.rl) over one shared environment cell,
// the Python-backed CallableEnvironment, and the lock every user of a handle's environment
// takes: interpreter lock first, then the environment mutex, waited for with the
// interpreter lock released; a callback re-entering its own environment is refused.
// Requires the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/rl/env_convert.hpp"
#include "rl/environment.hpp"

namespace verided::py::rl {

struct PyEnvHandle {
  std::shared_ptr<verided::rl::EnvCell> cell;
};

// Holds the cell's mutex for one operation or run.
class EnvLock {
 public:
  static Made<EnvLock> take(verided::rl::EnvCell& cell);
  EnvLock(EnvLock&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)), uncaught_(other.uncaught_) {}
  EnvLock(const EnvLock&) = delete;
  EnvLock& operator=(const EnvLock&) = delete;
  ~EnvLock();
  verided::rl::Environment& env() const { return *cell_->env; }

 private:
  explicit EnvLock(verided::rl::EnvCell* cell);
  verided::rl::EnvCell* cell_;
  int uncaught_;
};

// An environment whose reset and step are Python callables; both spaces are Discrete.
std::unique_ptr<verided::rl::Environment> make_callable_environment(PyRef reset, PyRef step,
                                                                    std::uint64_t observation_n,
                                                                    std::uint64_t action_n);

PyMethodDef* frozen_lake_function();
PyMethodDef* cliff_walking_function();
PyMethodDef* callable_environment_function();

}  // namespace verided::py::rl

VERIDED_PY_CLASS(verided::py::rl::PyEnvHandle);
