// SimpleImputer, OrdinalEncoder, OneHotEncoder and LabelBinarizer as own-state classes: the
// library configuration, fixed at construction (the classes expose no other settings), and
// the fitted record in a FittedSlot.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/preprocessing/encoders.hpp"
#include "ml/preprocessing/imputers.hpp"

namespace verided::py::ml {

template <class Config, class Fitted, template <class> class Slot = FittedSlot>
struct EncoderObject {
  Config config;
  Slot<Fitted> fitted;
};

namespace encoding = ::verided::ml::preprocessing;
// The label binariser learns the label encoder's classes; it has no configuration.
struct LabelBinarizerConfig {};

using PySimpleImputer = EncoderObject<encoding::SimpleImputer, encoding::FittedSimpleImputer>;
using PyOrdinalEncoder = EncoderObject<encoding::OrdinalEncoder, encoding::FittedOrdinalEncoder>;
using PyOneHotEncoder = EncoderObject<encoding::OneHotEncoder, encoding::FittedOneHotEncoder>;
// It keys the labels as a classifier does (class_labels.hpp).
using PyLabelBinarizer = EncoderObject<LabelBinarizerConfig, encoding::FittedLabelEncoder, LabelledSlot>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PySimpleImputer);
VERIDED_PY_CLASS(verided::py::ml::PyOrdinalEncoder);
VERIDED_PY_CLASS(verided::py::ml::PyOneHotEncoder);
VERIDED_PY_CLASS(verided::py::ml::PyLabelBinarizer);
