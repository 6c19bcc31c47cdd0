// The values behind the Python classes `ImageInput`, `AudioInput` and `MultimodalInput`:
// the multimodal layer's records, held whole. Images and audio never change once made; a
// multimodal input grows by its `add_` methods and its prompt setter under the exclusive
// borrow, and holds copies of the media added to it.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/multimodal/media_input.hpp"

namespace verided::py::pellix {

struct PyImageInput {
  ::verided::pellix::agents::multimodal::ImageInput image;
};

struct PyAudioInput {
  ::verided::pellix::agents::multimodal::AudioInput audio;
};

struct PyMultimodalInput {
  ::verided::pellix::agents::multimodal::MultimodalInput input;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyImageInput);
VERIDED_PY_CLASS(verided::py::pellix::PyAudioInput);
VERIDED_PY_CLASS(verided::py::pellix::PyMultimodalInput);
