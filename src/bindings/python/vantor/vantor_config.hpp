// The Python records of an engine's configuration: `VantorConfig` (the configuration an
// engine is opened from, which the engine copies) and `PoolSize` (its pool sizing
// strategy). Both are immutable after construction; their reads copy.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock;
// the records themselves are plain values.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/connection/config.hpp"

namespace verided::py::vantor {

struct PyPoolSize {
  // The class attribute `Auto` is made as the class's one variant object.
  enum class Variant { Auto };

  PyPoolSize() = default;
  explicit PyPoolSize(verided::vantor::connection::PoolSize s) : size(s) {}
  explicit PyPoolSize(Variant) {}

  verided::vantor::connection::PoolSize size = verided::vantor::connection::PoolSize::automatic();
};

// The configuration record; the credential provider inside it is a shared handle to the
// Python callable, so copies made for engines share the callable.
struct PyVantorConfig {
  verided::vantor::connection::VantorConfig config;
};

// "PoolSize.Auto", "PoolSize.fixed(n)", "PoolSize.per_worker(n)".
std::string pool_size_text(const verided::vantor::connection::PoolSize& size);

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyPoolSize);
VERIDED_PY_CLASS(verided::py::vantor::PyVantorConfig);
