// The estimator classes whose state is an EstimatorState: one template object per class,
// told apart by a tag that names the class and says how it scores.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_state.hpp"

#include <optional>

namespace verided::py::ml {

template <class Tag>
struct EstimatorObject {
  StateCell state;
};

#define VERIDED_ML_ESTIMATOR_TAG(Name, Regressor) \
  struct Name##Tag {                              \
    static constexpr const char* kName = #Name;   \
    static constexpr bool kRegressor = Regressor; \
  };                                              \
  using Py##Name = EstimatorObject<Name##Tag>;

VERIDED_ML_ESTIMATOR_TAG(ElasticNet, true)
VERIDED_ML_ESTIMATOR_TAG(Perceptron, false)
VERIDED_ML_ESTIMATOR_TAG(LinearSVC, false)
VERIDED_ML_ESTIMATOR_TAG(LinearSVR, true)
VERIDED_ML_ESTIMATOR_TAG(OneClassSVM, false)
VERIDED_ML_ESTIMATOR_TAG(BernoulliNB, false)
VERIDED_ML_ESTIMATOR_TAG(GaussianNB, false)
VERIDED_ML_ESTIMATOR_TAG(SGDClassifier, false)
VERIDED_ML_ESTIMATOR_TAG(SGDRegressor, true)
VERIDED_ML_ESTIMATOR_TAG(ARDRegression, true)
VERIDED_ML_ESTIMATOR_TAG(BayesianRidge, true)
VERIDED_ML_ESTIMATOR_TAG(HuberRegressor, true)
VERIDED_ML_ESTIMATOR_TAG(GammaRegressor, true)
VERIDED_ML_ESTIMATOR_TAG(DartRegressor, true)
VERIDED_ML_ESTIMATOR_TAG(MLPClassifier, false)
VERIDED_ML_ESTIMATOR_TAG(MLPRegressor, true)
VERIDED_ML_ESTIMATOR_TAG(LabelSpreading, false)
VERIDED_ML_ESTIMATOR_TAG(PLSRegression, true)
struct MultinomialNBTag {
  static constexpr const char* kName = "MultinomialNB";
  static constexpr bool kRegressor = false;
  static constexpr bool kCountInput = true;
};
using PyMultinomialNB = EstimatorObject<MultinomialNBTag>;

#undef VERIDED_ML_ESTIMATOR_TAG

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
