// TfidfTransformer and TfidfVectorizer as own-state classes (configuration read without the
// lock, the fitted weights in a FittedSlot), and the stateless HashingVectorizer, which holds
// only its configuration.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/text/hashing.hpp"
#include "ml/text/tfidf.hpp"

namespace verided::py::ml {

struct PyTfidfTransformer {
  ::verided::ml::text::TfidfTransformer config;
  FittedSlot<::verided::ml::text::FittedTfidfTransformer> fitted;
};
struct PyTfidfVectorizer {
  ::verided::ml::text::TfidfVectorizer config;
  FittedSlot<::verided::ml::text::FittedTfidfVectorizer> fitted;
};
struct PyHashingVectorizer {
  ::verided::ml::text::HashingVectorizer config;
  std::uint64_t n_features = 0;  // as given, for the representation
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyTfidfTransformer);
VERIDED_PY_CLASS(verided::py::ml::PyTfidfVectorizer);
VERIDED_PY_CLASS(verided::py::ml::PyHashingVectorizer);
