// The estimator classes whose state is an EstimatorState: one template object per class,
// told apart by a tag that names the class, says how it scores and carries the traits the
// shared bodies read (estimator_form.hpp).
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_state.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace verided::py::ml {

// A class name as a template argument.
template <std::size_t N>
struct ClassName {
  constexpr ClassName(const char (&text)[N]) {  // NOLINT: implicit by design
    for (std::size_t i = 0; i < N; ++i) value[i] = text[i];
  }
  char value[N];
};

// The tag of an estimator class: its Python name and how score rates it (R² for a
// regressor, accuracy for a classifier). A tag that derives from one of these adds the
// traits below, or `kNanRefused`, the settings refused when they hold NaN.
template <ClassName Name, bool Regressor>
struct EstimatorTag {
  static constexpr const char* kName = Name.value;
  static constexpr bool kRegressor = Regressor;
};
template <ClassName Name>
using ClassifierTag = EstimatorTag<Name, false>;
template <ClassName Name>
using RegressorTag = EstimatorTag<Name, true>;

// NaN in the features is a missing value by design (its rows take their own side of every
// split), not a refused input.
struct MissingAsNan {
  static constexpr bool kMissingAsNan = true;
};
// The estimator learns from one feature and also takes it as a 1-D array.
struct SingleFeature {
  static constexpr bool kSingleFeature = true;
};
// The features are counts: a negative value is refused.
struct CountInput {
  static constexpr bool kCountInput = true;
};
// get_params leaves unset optional settings out instead of showing None.
struct OmitUnsetParams {
  static constexpr bool kOmitUnsetParams = true;
};
// score before fit names the class ("<Name> is not fitted yet -- call fit() first").
struct ScoreNamesClass {
  static constexpr bool kScoreNamesClass = true;
};

// predict gives values of the class's own, not labels learnt from y: OneClassSVM's +1 / -1
// (its fit ignores y), CalibratedClassifierCV's 0 / 1 (it learns y > 0.5 as the positive
// class).
struct OwnOutputs {
  static constexpr bool kOwnOutputs = true;
};
// A y of -1 marks an unlabelled row (the semi-supervised classes).
struct UnlabelledMarked {
  static constexpr bool kUnlabelledMarked = true;
};

template <class T>
struct EstimatorObject {
  using Tag = T;
  StateCell state;
};

using PyElasticNet = EstimatorObject<RegressorTag<"ElasticNet">>;
using PyPerceptron = EstimatorObject<ClassifierTag<"Perceptron">>;
using PyLinearSVC = EstimatorObject<ClassifierTag<"LinearSVC">>;
using PyLinearSVR = EstimatorObject<RegressorTag<"LinearSVR">>;
struct OneClassSVMTag : ClassifierTag<"OneClassSVM">, OwnOutputs {};
using PyOneClassSVM = EstimatorObject<OneClassSVMTag>;
using PyBernoulliNB = EstimatorObject<ClassifierTag<"BernoulliNB">>;
using PyGaussianNB = EstimatorObject<ClassifierTag<"GaussianNB">>;
using PySGDClassifier = EstimatorObject<ClassifierTag<"SGDClassifier">>;
using PySGDRegressor = EstimatorObject<RegressorTag<"SGDRegressor">>;
using PyARDRegression = EstimatorObject<RegressorTag<"ARDRegression">>;
using PyBayesianRidge = EstimatorObject<RegressorTag<"BayesianRidge">>;
using PyHuberRegressor = EstimatorObject<RegressorTag<"HuberRegressor">>;
using PyGammaRegressor = EstimatorObject<RegressorTag<"GammaRegressor">>;
// The library map also carries the fixed skip_drop, which the constructor does not take.
inline constexpr std::string_view kDartShownParams[] = {"n_estimators", "learning_rate", "max_depth", "drop_rate",
                                                           "random_state"};
struct DartRegressorTag : RegressorTag<"DartRegressor"> {
  static constexpr auto& kShownParams = kDartShownParams;
};
using PyDartRegressor = EstimatorObject<DartRegressorTag>;
using PyMLPClassifier = EstimatorObject<ClassifierTag<"MLPClassifier">>;
using PyMLPRegressor = EstimatorObject<RegressorTag<"MLPRegressor">>;
struct LabelSpreadingTag : ClassifierTag<"LabelSpreading">, UnlabelledMarked {};
using PyLabelSpreading = EstimatorObject<LabelSpreadingTag>;
using PyPLSRegression = EstimatorObject<RegressorTag<"PLSRegression">>;
struct MultinomialNBTag : ClassifierTag<"MultinomialNB">, CountInput {};
using PyMultinomialNB = EstimatorObject<MultinomialNBTag>;

// The state of an estimator object under a shared borrow of the object; the caller keeps the
// object alive while it holds this.
struct BorrowedState {
  SharedBorrow borrow;
  const StateCell* state = nullptr;
};

// None when `object` is not an instance of a class whose state is an EstimatorState (one list
// for every caller: the composites copy the configuration, cross-validation uses it in place);
// otherwise its state, or "Already mutably borrowed". Requires the interpreter lock.
std::optional<PyResult<BorrowedState>> borrow_builtin_state(PyObject* object);

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyElasticNet);
VERIDED_PY_CLASS(verided::py::ml::PyPerceptron);
VERIDED_PY_CLASS(verided::py::ml::PyLinearSVC);
VERIDED_PY_CLASS(verided::py::ml::PyLinearSVR);
VERIDED_PY_CLASS(verided::py::ml::PyOneClassSVM);
VERIDED_PY_CLASS(verided::py::ml::PyBernoulliNB);
VERIDED_PY_CLASS(verided::py::ml::PyGaussianNB);
VERIDED_PY_CLASS(verided::py::ml::PySGDClassifier);
VERIDED_PY_CLASS(verided::py::ml::PySGDRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyARDRegression);
VERIDED_PY_CLASS(verided::py::ml::PyBayesianRidge);
VERIDED_PY_CLASS(verided::py::ml::PyHuberRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyGammaRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyDartRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyMLPClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyMLPRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyLabelSpreading);
VERIDED_PY_CLASS(verided::py::ml::PyPLSRegression);
VERIDED_PY_CLASS(verided::py::ml::PyMultinomialNB);
