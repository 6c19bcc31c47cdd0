// The estimator classes whose state is an EstimatorState: one template object per class,
// told apart by a tag that names the class and says how it scores.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_state.hpp"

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

#undef VERIDED_ML_ESTIMATOR_TAG

// The configuration held by an estimator object of any bound estimator class, cloned; null
// when `object` is not one. Requires the interpreter lock.
std::unique_ptr<lib::Estimator> builtin_estimator_of(PyObject* object);

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyElasticNet);
VERIDED_PY_CLASS(verided::py::ml::PyPerceptron);
VERIDED_PY_CLASS(verided::py::ml::PyLinearSVC);
VERIDED_PY_CLASS(verided::py::ml::PyLinearSVR);
VERIDED_PY_CLASS(verided::py::ml::PyOneClassSVM);
VERIDED_PY_CLASS(verided::py::ml::PyBernoulliNB);
VERIDED_PY_CLASS(verided::py::ml::PyGaussianNB);
