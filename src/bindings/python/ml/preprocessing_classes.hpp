// The own-state preprocessing and feature-selection classes: Normalizer, Binarizer,
// KNNImputer, LabelEncoder and SelectKBest. Each holds its configuration, fixed at
// construction and read without the lock, and its fitted value in a FittedSlot.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/decomposition/feature_selection.hpp"
#include "ml/preprocessing/encoders.hpp"
#include "ml/preprocessing/imputers.hpp"
#include "ml/preprocessing/sample_transforms.hpp"

namespace verided::py::ml {

namespace pre = ::verided::ml::preprocessing;

struct PyNormalizer {
  pre::NormKind norm = pre::NormKind::L2;
  FittedSlot<pre::FittedSampleTransform<pre::NormKind>> fitted;
};
struct PyBinarizer {
  double threshold = 0.0;
  FittedSlot<pre::FittedSampleTransform<double>> fitted;
};
struct PyKNNImputer {
  pre::KNNImputer config;
  FittedSlot<pre::FittedKNNImputer> fitted;
};
// It keys the labels as a classifier does (class_labels.hpp).
struct PyLabelEncoder {
  LabelledSlot<pre::FittedLabelEncoder> fitted;
};
struct PySelectKBest {
  ::verided::ml::decomposition::SelectKBest config;
  FittedSlot<::verided::ml::decomposition::FittedSelectKBest> fitted;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyNormalizer);
VERIDED_PY_CLASS(verided::py::ml::PyBinarizer);
VERIDED_PY_CLASS(verided::py::ml::PyKNNImputer);
VERIDED_PY_CLASS(verided::py::ml::PyLabelEncoder);
VERIDED_PY_CLASS(verided::py::ml::PySelectKBest);
