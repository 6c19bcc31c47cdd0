// CountVectorizer as an own-state class: the vectorizer configuration, fixed at construction
// and read without the lock, and the learned vocabulary in a FittedSlot.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/text/count.hpp"

namespace verided::py::ml {

struct PyCountVectorizer {
  ::verided::ml::text::CountVectorizer config;
  FittedSlot<::verided::ml::text::FittedCountVectorizer> fitted;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyCountVectorizer);
