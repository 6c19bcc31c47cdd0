// The value behind the Python class `PostureSystem`: a shared handle on one guarded posture
// system. Every method runs on the process's shared posture-system runtime with the
// interpreter lock released; the representation only peeks and never waits.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "vrix/guarded_posture.hpp"

namespace verided::py::pellix {

struct PyPostureSystem {
  std::shared_ptr<::verided::vrix::GuardedPostureSystem> system;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyPostureSystem);
