// GridSearchCV: the search configuration, fixed at construction, and the last successful
// search's result behind a poisoning lock. The search itself runs without the lock. The
// steps over that result are shared with RandomizedSearchCV.
#pragma once

#include <memory>
#include <optional>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/class_labels.hpp"
#include "bindings/python/ml/estimator_adapter.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/object_values.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "core/poison_mutex.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/selection/search.hpp"

namespace verided::py::ml {

// A Python dict of candidate lists as a parameter grid; the first failing key or value ends
// the conversion with its TypeError. With `objects`, a key whose values include a list, a
// tuple or an estimator object holds each of its values as a position in that table;
// without, such a value is refused. Requires the interpreter lock.
PyResult<::verided::ml::selection::ParamGrid> py_to_param_grid(PyObject* dict, ObjectValues* objects = nullptr);

// What a search runs on: the estimator's configuration (driven through Python when the grid
// names a key its library configuration does not take, or holds Python objects), the grid,
// the table of those objects (none without them), and whether the estimator takes NaN.
struct SearchSetup {
  AdaptedEstimator adapted;
  ::verided::ml::selection::ParamGrid grid;
  std::shared_ptr<const ObjectValues> objects;
  bool takes_nan = false;
};
// The estimator through the adapter, then the grid, each refusal raised unchanged; then the
// grid's keys and values checked against the estimator.
PyResult<SearchSetup> search_setup(PyObject* estimator, PyObject* grid);

// A successful search's result, with the labels as given when the estimator is a classifier
// (it learnt their positions, class_labels.hpp).
struct KeptSearch : ::verided::ml::selection::SearchResult {
  PyRef classes;
};
// The last successful search's result of a search object, absent until one succeeds.
using SearchSlot = core::PoisonMutex<std::optional<KeptSearch>>;

// Keeps a successful search's result in the slot.
PyResult<void> keep_search_result(SearchSlot& slot, ::verided::ml::selection::SearchResult result, PyRef classes);

// Runs the search (GridSearchCV or RandomizedSearchCV) and keeps its result. When a
// candidate is a registered Python class it calls Python, which only this thread may enter,
// so the search then runs on this thread alone.
template <class Search>
PyResult<void> fit_search(const Search& search, bool calls_python, SearchSlot& slot, const F64Array<2>& x,
                          Target& target) {
  if (auto read = target.read(search.estimator->kind() == lib::EstimatorKind::Classifier); !read) return read;
  const F64Array<1>& y = target.y();
  if (auto warned = warn_small_classes_for(*search.estimator, search.cv->n_splits(), y); !warned)
    return std::unexpected(warned.error());
  auto searched = interruptible_fit(
      [&] {
        if (!calls_python) return search.fit(matrix_view(x), vector_view(y));
        ::verided::ml::core::SequentialScope sequential;
        return search.fit(matrix_view(x), vector_view(y));
      },
      selection_error_to_pyerr);
  if (!searched) return std::unexpected(searched.error());
  return keep_search_result(slot, std::move(*searched), target.classes());
}

// f(const SearchResult&) under the lock; `missing` when no search has succeeded yet.
template <class R, class F>
PyResult<R> with_search_result(SearchSlot& slot, const char* missing, F&& f) {
  auto done = slot.with([&](std::optional<KeptSearch>& kept) -> PyResult<R> {
    if (!kept) return std::unexpected(runtime_error(missing));
    return f(*kept);
  });
  if (!done) return std::unexpected(runtime_error(kPoisoned));
  return std::move(*done);
}

// Whether a search has succeeded yet.
PyResult<bool> search_fitted(SearchSlot& slot);
// The best estimator's predictions (a classifier's as the labels given); `missing` when no
// search has succeeded yet.
PyResult<PyRef> predict_with_best(SearchSlot& slot, const F64Array<2>& x, const char* missing);
// One parameter setting as a new dict, with the objects of `objects` (may be null) in place.
PyResult<PyRef> search_params_dict(const lib::ParamMap& params, const ObjectValues* objects);
// `best_params_` as a new dict and `best_score_`; `missing` when no search has succeeded yet.
PyResult<PyRef> best_params_dict(SearchSlot& slot, const char* missing, const ObjectValues* objects);
PyResult<double> best_search_score(SearchSlot& slot, const char* missing);

struct PyGridSearchCV {
  ::verided::ml::selection::GridSearchCV search;
  PyRef estimator;   // as given, for get_params
  PyRef param_grid;  // as given, for get_params
  std::uint64_t cv = 5;
  bool calls_python = false;
  bool takes_nan = false;  // the estimator takes NaN as a missing value (module_objects.hpp)
  std::shared_ptr<const ObjectValues> objects;  // the grid's Python object values, if any
  std::unique_ptr<SearchSlot> result = std::make_unique<SearchSlot>();
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyGridSearchCV);
