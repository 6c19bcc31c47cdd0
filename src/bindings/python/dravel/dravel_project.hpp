// `TrustProject`: a trust project directory from Python. The object holds one shared handle
// to the native project behind the project lock, a plain in-process mutex; every method
// takes a shared borrow and then that lock (with the interpreter lock held), and the native
// writers take the project's write mutex and the directory's lock file inside. Only
// `create` and `load` release the interpreter lock, around the whole directory operation.
//
// Thread safety: requires the interpreter lock; the project lock serialises calls on one
// object, the directory lock file serialises objects and processes.
#pragma once

#include <memory>
#include <mutex>

#include "bindings/python/dravel/envelope.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "dravel/anchors.hpp"

namespace verided::py::dravel {

struct ProjectCell {
  std::mutex lock;
  ::verided::dravel::TrustProject project;
};

struct PyTrustProject {
  std::shared_ptr<ProjectCell> cell;
};


}  // namespace verided::py::dravel

VERIDED_PY_CLASS(verided::py::dravel::PyTrustProject);
