// OnnxBridge (two static exports of a metadata-only model description under allowed
// directories) and OnnxMetadata, the immutable record both return.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "ml/engine/onnx.hpp"

namespace verided::py::ml {

struct PyOnnxBridge {};

struct PyOnnxMetadata {
  ::verided::ml::engine::onnx::OnnxMetadata record;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyOnnxBridge);
VERIDED_PY_CLASS(verided::py::ml::PyOnnxMetadata);
