// use_device: a context manager pinning the calling thread's compute device for a `with`
// block. Each entry keeps the pin it replaced on the object's own stack and each exit puts
// the latest one back, so a re-entered object unwinds like nested objects do.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "core/poison_mutex.hpp"
#include "ml/device/device.hpp"

namespace verided::py::ml {

struct PyUseDevice {
  using SavedPin = std::optional<::verided::ml::device::DeviceSpec>;  // empty: "no pin"
  ::verided::ml::device::DeviceSpec spec;
  std::unique_ptr<core::PoisonMutex<std::vector<SavedPin>>> saved =
      std::make_unique<core::PoisonMutex<std::vector<SavedPin>>>();
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyUseDevice);
