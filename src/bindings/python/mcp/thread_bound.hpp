// Contents that may be used only on the thread that created them: Python objects whose
// native state is not safe to touch from elsewhere (a handler called without a thread
// check, state built around one thread's assumptions). Every use checks the calling
// thread and fails with the internal-fault exception on a mismatch; contents released on
// another thread are kept alive for the rest of the process instead of being destroyed
// there, and the interpreter's unraisable hook hears of it.
//
// Requires the interpreter lock (creation, use and release all run under it).
#pragma once

#include <Python.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "bindings/python/frame/errors.hpp"
#include "core/result.hpp"

namespace verided::py::mcp_bindings {

// Passes "{type} is unsendable, but is being dropped on another thread" to the
// unraisable hook, leaving any pending error as it was.
inline void report_foreign_release(const char* type_name) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  const std::string text = std::string(type_name) + " is unsendable, but is being dropped on another thread";
  PyErr_SetString(PyExc_RuntimeError, text.c_str());
  PyErr_WriteUnraisable(nullptr);
  PyErr_Restore(type, value, trace);
}

template <const char* TypeName, class T>
class ThreadBound {
 public:
  explicit ThreadBound(T value) : owner_(std::this_thread::get_id()), value_(std::make_unique<T>(std::move(value))) {}
  ThreadBound(ThreadBound&&) noexcept = default;
  ThreadBound& operator=(ThreadBound&&) noexcept = default;

  ~ThreadBound() {
    if (value_ && std::this_thread::get_id() != owner_) {
      (void)value_.release();  // kept for the rest of the process: never destroyed off its thread
      report_foreign_release(TypeName);
    }
  }

  // The contents on the creating thread; the internal fault anywhere else.
  Result<const T*, ErrorValue> get() const {
    if (std::this_thread::get_id() != owner_)
      return std::unexpected(internal_fault(std::string("assertion failed: ") + TypeName +
                                            " is unsendable, but sent to another thread"));
    return value_.get();
  }

 private:
  std::thread::id owner_;
  std::unique_ptr<T> value_;
};

}  // namespace verided::py::mcp_bindings
