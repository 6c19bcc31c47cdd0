// Live Python estimator objects as library estimators, for the composites (grid search,
// pipelines, the engine's workflow), and the body of the module function cross_val_score.
// Everything here requires the interpreter lock.
#pragma once

#include <Python.h>

#include <memory>

#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "ml/core/estimator.hpp"
#include "ml/selection/search.hpp"
#include "ml/selection/selection_error.hpp"

namespace verided::py::ml {

struct AdaptedEstimator {
  std::unique_ptr<::verided::ml::core::Estimator> estimator;
  // The configuration calls back into Python (a registered class): library work with it
  // must stay on the calling thread, which holds the interpreter lock.
  bool calls_python = false;
};

// A built-in estimator object gives a copy of its configuration (its fitted model is not
// read); an object of a registered class that defines predict is shared by a wrapper; any
// other object is refused with the final-estimator TypeError.
PyResult<AdaptedEstimator> py_to_dyn_estimator(PyObject* object);

// The estimator a meta-estimator wraps (the one-vs-rest and one-vs-one classifiers): the
// adapter's configuration, of which each fit trains its own copy (a registered class's
// object is deep-copied per fit, since its fit usually returns itself), and the object as
// given, which get_params reports so that `type(m)(**m.get_params())` wraps it again.
struct WrappedEstimator : AdaptedEstimator {
  PyRef given;
};
PyResult<WrappedEstimator> wrapped_estimator(PyRef estimator);
// {"estimator": the object as given}.
PyResult<PyRef> wrapped_estimator_params(const WrappedEstimator& wrapped);

// A bound estimator whose library configuration does not take every key of the grid (a
// setting its Python class reports under another name than the library map, or keeps
// elsewhere), or that is searched over Python objects (`object_values`), is searched through
// its Python class instead: `adapted` becomes the module-object estimator over `object`, on
// fresh copies made from get_params.
void searched_through_python(AdaptedEstimator& adapted, PyObject* object,
                             const ::verided::ml::selection::ParamGrid& grid, bool object_values = false);

// Checked when a search is made, with the library's texts: a key the estimator does not take
// would tune nothing (ValueError, selection::check_param_names); a value of a kind the key
// does not take is refused as the constructor refuses it (TypeError; an Int is taken where
// a Float is meant). A registered Python estimator checks its own keys and values.
PyResult<void> check_search_grid(const ::verided::ml::core::Estimator& estimator,
                                 const ::verided::ml::selection::ParamGrid& grid);

// A fold splitter's precondition failure is a ValueError with its text; an MlError goes
// through ml_error_to_pyerr.
ErrorValue selection_error_to_pyerr(const ::verided::ml::selection::SelectionError& error);

// The reference's UserWarning before stratified folds (an integer cv of a classifier, a
// StratifiedKFold) over a class with fewer rows than n_splits; the folds are still made.
// The error of a warnings filter that turns it into an exception.
PyResult<void> warn_small_classes(std::size_t n_splits, const F64Array<1>& y);
// The same for an integer cv, which is stratified for a classifier only.
PyResult<void> warn_small_classes_for(const ::verided::ml::core::Estimator& estimator,
                                      std::size_t cv, const F64Array<1>& y);

PyMethodDef* cross_val_score_def();

}  // namespace verided::py::ml
