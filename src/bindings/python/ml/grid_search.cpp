/*
 * Binds exhaustive grid search to Python as `verided.ml.GridSearchCV`. At construction
 * `search_setup` adapts the estimator, converts the dict of candidate lists to the engine's grid
 * and checks the two together. Fitting hands the result slot to `fit_search`; predict and the
 * result getters later read that slot, and raise a not-fitted error while it is empty. Candidates
 * that are Python objects live in an `ObjectValues` table shared by the adapted estimator and the
 * search object, with positions standing for them in the grid. The helpers outside the unnamed
 * namespaces take a slot or plain Python objects, not the `GridSearchCV` object, so they do not
 * depend on this class.
 */
#include "bindings/python/ml/grid_search.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/ml/estimator_adapter.hpp"
#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/module_objects.hpp"
#include "bindings/python/ml/py_estimator.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "ml/core/parallel_map.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {

namespace selection = ::verided::ml::selection;

namespace {

// Serves error texts only, so a type whose name cannot be read becomes "unknown" instead of a
// second failure.
std::string grid_type_name(PyObject* object) {
  return pycall::type_name(object).value_or("unknown");
}

// bool, then a signed 64-bit integer, then a float, then str, then None.
PyResult<lib::ParamValue> grid_value_from_py(PyObject* value) {
  // Must come before the integer test: a Python bool is also an int, and True would otherwise be
  // taken as the integer 1.
  if (PyBool_Check(value) || is_numpy_bool(value)) return lib::ParamValue(PyObject_IsTrue(value) == 1);
  // The index protocol admits integer types other than int, such as NumPy's, while a float does
  // not have it. The value 3.0 therefore stays a float and 3 stays an integer.
  if (PyIndex_Check(value)) {
    PyRef index = PyRef::steal(PyNumber_Index(value));
    if (index) {
      int overflow = 0;
      long long i = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
      // -1 is both a legal value and the error mark, so only a pending exception makes it a
      // failure. An integer outside 64 bits, such as 2**70, sets `overflow` and goes on to the
      // float branch, where it becomes 2.0**70.
      if (overflow == 0 && !(i == -1 && PyErr_Occurred())) return lib::ParamValue(static_cast<std::int64_t>(i));
    }
    // An exception left from the index attempt would make a genuine -1.0 look like a failure in
    // the float test below.
    PyErr_Clear();
  }
  // An integer too large even for a double fails here too; its exception is cleared and the call
  // ends in the unsupported-type error.
  if (!PyUnicode_Check(value) && value != Py_None) {
    double d = PyFloat_AsDouble(value);
    if (!(d == -1.0 && PyErr_Occurred())) return lib::ParamValue(d);
    PyErr_Clear();
  }
  if (PyUnicode_Check(value)) {
    // A str that cannot be read as text keeps its own exception and does not fall through to the
    // unsupported-type message.
    if (auto text = pycall::text_of(value)) return lib::ParamValue(std::move(*text));
    return std::unexpected(pending_error());
  }
  if (value == Py_None) return lib::ParamValue(lib::ParamNone{});
  return std::unexpected(type_error(fmt::format("unsupported parameter value type: {}", grid_type_name(value))));
}

// A value that only a Python estimator can take: a sequence setting (a list of estimators,
// a tuple of layer sizes) or an estimator object.
bool is_object_value(PyObject* value) {
  return PyList_Check(value) || PyTuple_Check(value) || (!PyUnicode_Check(value) && defines(value, "fit"));
}

bool holds_object_value(PyObject* values) {
  for (Py_ssize_t i = 0; i < PyList_Size(values); ++i)
    if (is_object_value(PyList_GetItem(values, i))) return true;
  return false;
}

}  // namespace

// `objects` may be null, for a caller that keeps no table; a list, tuple or estimator among the
// candidates is then refused as an unsupported type. An error at any key abandons the whole grid.
PyResult<selection::ParamGrid> py_to_param_grid(PyObject* dict, ObjectValues* objects) {
  selection::ParamGrid grid;
  PyObject* key = nullptr;
  PyObject* values = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &values)) {
    Loader<std::string> name;
    if (!name.load(key)) return std::unexpected(pending_error());
    // A tuple, an array or a bare scalar is refused even where it could be iterated, and the
    // message names the key: `{"alpha": 0.1}` must be written `{"alpha": [0.1]}`.
    if (!PyList_Check(values))
      return std::unexpected(type_error(fmt::format("param_grid values must be lists, got {} for key '{}'",
                                                    grid_type_name(values), name.value)));
    std::vector<lib::ParamValue> candidates;
    // A key with an object among its values holds each of its values as a position in the
    // table, so that a None beside a list is that None again.
    const bool by_position = objects != nullptr && holds_object_value(values);
    for (Py_ssize_t i = 0; i < PyList_Size(values); ++i) {
      PyObject* item = PyList_GetItem(values, i);
      // Beside objects, only a value of a kind a setting could hold anyway is taken.
      auto value = by_position && is_object_value(item) ? PyResult<lib::ParamValue>(lib::ParamNone{})
                                                        : grid_value_from_py(item);
      // A dict beside a list still fails here: it is not an object value, so it went through
      // `grid_value_from_py`, which has no case for it.
      if (!value) return std::unexpected(value.error());
      // For `[None, (8, 4)]` the tuple gives the key a place in the table, so both items are added
      // and both candidates become positions. The converted value is dropped; it served only as a
      // check. The item is borrowed from the list, hence `PyRef::borrow` and not `steal`.
      if (by_position) value = lib::ParamValue(objects->add(name.value, PyRef::borrow(item)));
      candidates.push_back(std::move(*value));
    }
    // `name.value` is moved only now, after the error texts and the table have used it. An empty
    // list is kept as a key with no candidates.
    grid.insert_or_assign(std::move(name.value), std::move(candidates));
  }
  return grid;
}

// Result and labels are replaced in one step under the lock, so a reader never pairs one fit's
// model with another fit's labels. `classes` may be null, which `predict_with_best` reads as plain
// numeric output.
PyResult<void> keep_search_result(SearchSlot& slot, selection::SearchResult result, PyRef classes) {
  // The labels of the result replaced are let go after the lock.
  PyRef replaced;
  auto stored = slot.with([&](std::optional<KeptSearch>& kept) {
    // Dropping the last reference to a Python object can run Python code, which must not happen
    // while the slot is locked; `replaced` carries it out to the end of the function.
    if (kept) replaced = std::move(kept->classes);
    kept.emplace(KeptSearch{std::move(result), std::move(classes)});
  });
  if (!stored) return std::unexpected(runtime_error(kPoisoned));
  return {};
}

// A poisoned lock is reported as an error and not as "unfitted", since the slot's content can no
// longer be relied on.
PyResult<bool> search_fitted(SearchSlot& slot) {
  auto fitted = slot.with([](std::optional<KeptSearch>& kept) { return kept.has_value(); });
  if (!fitted) return std::unexpected(runtime_error(kPoisoned));
  return *fitted;
}

// Predicts under the lock and turns the numbers into a Python object after it. The labels are
// cloned along with the predictions, so a fit that replaces the slot in between cannot change how
// these positions are decoded.
PyResult<PyRef> predict_with_best(SearchSlot& slot, const F64Array<2>& x, const char* missing) {
  struct Read {
    std::vector<double> predicted;
    PyRef classes;
  };
  auto read = slot.with([&](std::optional<KeptSearch>& kept) -> PyResult<Read> {
    if (!kept) return std::unexpected(runtime_error(missing));
    auto predicted = kept->best_estimator->predict(matrix_view(x));
    if (!predicted) return std::unexpected(ml_error_to_pyerr(predicted.error()));
    return Read{std::move(*predicted), kept->classes.clone()};
  });
  // Two layers of failure: the outer one is the lock's, the inner one is an empty slot or the
  // library's prediction error.
  if (!read) return std::unexpected(runtime_error(kPoisoned));
  if (!*read) return std::unexpected(read->error());
  // With labels the numbers are positions among the classes, and `labels_at` gives the labels;
  // without them they are the predicted values themselves and become a float array.
  if ((*read)->classes) return labels_at((*read)->classes, std::move((*read)->predicted));
  // The size is read first because the vector is moved in the next call, where the order of
  // evaluating arguments is not fixed.
  const std::size_t n = (*read)->predicted.size();
  PyRef values = PyRef::steal(f64_array_from(std::move((*read)->predicted), n));
  if (!values) return std::unexpected(pending_error());
  return values;
}

// Builds what a search needs from the raw Python arguments. The steps depend on each other: the
// grid conversion fills the object table, and whether that table is empty decides how the
// estimator must be driven.
PyResult<SearchSetup> search_setup(PyObject* estimator, PyObject* grid) {
  auto adapted = py_to_dyn_estimator(estimator);
  if (!adapted) return std::unexpected(adapted.error());
  auto objects = std::make_shared<ObjectValues>();
  auto converted = py_to_param_grid(grid, objects.get());
  if (!converted) return std::unexpected(converted.error());
  SearchSetup setup{std::move(*adapted), std::move(*converted), nullptr, takes_missing_values(estimator)};
  // This call is handed `setup.adapted`, so the cast below has to look at the estimator as it
  // stands afterwards, not at the one first adapted.
  searched_through_python(setup.adapted, estimator, setup.grid, !objects->empty());
  if (!objects->empty()) {
    // Only an estimator driven through Python takes an object as a setting.
    auto* python = dynamic_cast<PyEstimator*>(setup.adapted.estimator.get());
    if (python == nullptr)
      return std::unexpected(type_error(fmt::format("{} takes no Python object as a setting",
                                                    class_name_of(estimator, "<unknown>"))));
    // The estimator gets a shared pointer before the last one moves into the setup, so both use
    // one table and a position means the same object when a candidate is set and when it is
    // reported. Without object values `setup.objects` stays null.
    python->take_object_values(objects);
    setup.objects = std::move(objects);
  }
  // Comes last, when the estimator already has its object table, so that the grid is checked
  // against the estimator the search will use.
  if (auto ok = check_search_grid(*setup.adapted.estimator, setup.grid); !ok) return std::unexpected(ok.error());
  return setup;
}

// `objects` must be the table the grid was built with, or null if it held no objects; a position
// would otherwise be turned back into the wrong value. A null dict means a Python exception is
// pending.
PyResult<PyRef> search_params_dict(const lib::ParamMap& params, const ObjectValues* objects) {
  PyRef dict = PyRef::steal(params_with_objects(params, objects));
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// `missing` is the caller's text for a slot without a result, which lets each search class name
// itself in the error.
PyResult<PyRef> best_params_dict(SearchSlot& slot, const char* missing, const ObjectValues* objects) {
  return with_search_result<PyRef>(
      slot, missing, [&](const selection::SearchResult& r) { return search_params_dict(r.best_params, objects); });
}

PyResult<double> best_search_score(SearchSlot& slot, const char* missing) {
  return with_search_result<double>(slot, missing,
                                    [](const selection::SearchResult& r) -> PyResult<double> { return r.best_score; });
}

namespace {

// Used by the result getters; predict has its own longer text that also tells the user to call
// fit.
constexpr const char kGridNotFitted[] = "GridSearchCV is not fitted yet";

// `search_setup` only borrows the two Python objects, so they can be moved into the result
// afterwards. They are kept beside the engine's converted forms because `grid_params` has to
// return what the caller passed.
PyResult<PyGridSearchCV> make_grid_search(PyRef estimator, DictArg param_grid, std::optional<std::string> scoring, CountArg<std::uint64_t> cv) {
  auto setup = search_setup(estimator.get(), param_grid.dict.get());
  if (!setup) return std::unexpected(setup.error());
  return PyGridSearchCV{selection::GridSearchCV(std::move(setup->adapted.estimator), std::move(setup->grid),
                                                std::move(scoring), static_cast<std::size_t>(cv)),
                        std::move(estimator),
                        std::move(param_grid.dict),
                        cv,
                        setup->adapted.calls_python,
                        setup->takes_nan,
                        std::move(setup->objects)};
}

// The constructor's keywords, so that `type(s)(**s.get_params(deep=False))` is `s` again.
PyResult<PyRef> grid_params(const PyGridSearchCV& self) {
  // Returns the original dict and not the converted grid, in which an object candidate is only a
  // position and a large integer may have become a float.
  return keyword_dict(keyword("estimator", self.estimator), keyword("param_grid", self.param_grid),
                      keyword("scoring", self.search.scoring), keyword("cv", self.cv));
}

// The array type lets NaN through, so the refusal has to happen here, by the answer `search_setup`
// recorded for this estimator. It runs before the search starts, and a refused fit leaves the
// earlier result in place.
PyResult<void> grid_fit(const PyGridSearchCV& self, const F64ArrayWithNan<2>& x, Target y) {
  if (auto ok = refuse_nan_unless(self.takes_nan, x); !ok) return std::unexpected(ok.error());
  return fit_search(self.search, self.calls_python, *self.result, x, y);
}

// Repeats the NaN rule of fit, ahead of the slot: an array with refused NaN gives that error even
// when nothing is fitted.
PyResult<PyRef> grid_predict(const PyGridSearchCV& self, const F64ArrayWithNan<2>& x) {
  if (auto ok = refuse_nan_unless(self.takes_nan, x); !ok) return std::unexpected(ok.error());
  return predict_with_best(*self.result, x, "GridSearchCV is not fitted yet -- call fit() first");
}

PyResult<PyRef> grid_best_params(const PyGridSearchCV& self) {
  return best_params_dict(*self.result, kGridNotFitted, self.objects.get());
}

PyResult<double> grid_best_score(const PyGridSearchCV& self) {
  return best_search_score(*self.result, kGridNotFitted);
}

// One dict per candidate, keys in the order params, mean_test_score, std_test_score, rank.
PyResult<PyRef> grid_cv_results(const PyGridSearchCV& self) {
  // The candidates keep the order of `r.cv_results`; `rank` is a field and does not sort the list.
  // Object settings are restored through the same table as in `best_params_`.
  auto rows = [&](const selection::SearchResult& r) -> PyResult<PyRef> {
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return std::unexpected(pending_error());
    for (const auto& candidate : r.cv_results) {
      auto params = search_params_dict(candidate.params, self.objects.get());
      if (!params) return std::unexpected(params.error());
      PyRef entry = PyRef::steal(PyDict_New());
      PyRef mean = PyRef::steal(PyFloat_FromDouble(candidate.mean_test_score));
      PyRef std_dev = PyRef::steal(PyFloat_FromDouble(candidate.std_test_score));
      PyRef rank = PyRef::steal(PyLong_FromSize_t(candidate.rank));
      // The null tests come first in the chain, so no call below receives a null. The dict and the
      // list take their own references, and the local ones are released at the end of each pass.
      if (!entry || !mean || !std_dev || !rank || PyDict_SetItemString(entry.get(), "params", params->get()) < 0 ||
          PyDict_SetItemString(entry.get(), "mean_test_score", mean.get()) < 0 ||
          PyDict_SetItemString(entry.get(), "std_test_score", std_dev.get()) < 0 ||
          PyDict_SetItemString(entry.get(), "rank", rank.get()) < 0 || PyList_Append(list.get(), entry.get()) < 0)
        return std::unexpected(pending_error());
    }
    return list;
  };
  return with_search_result<PyRef>(*self.result, kGridNotFitted, rows);
}

// Before a fit, a search with scoring "r2" and five folds prints as `GridSearchCV(scoring='r2',
// cv=5, unfitted)`; absent scoring prints as None without quotes.
PyResult<std::string> grid_repr(const PyGridSearchCV& self) {
  auto fitted = search_fitted(*self.result);
  if (!fitted) return std::unexpected(std::move(fitted.error()));
  const std::string scoring = self.search.scoring ? fmt::format("'{}'", *self.search.scoring) : std::string("None");
  return fmt::format("GridSearchCV(scoring={}, cv={}, {})", scoring, self.cv,
                     *fitted ? "fitted" : "unfitted");
}

constexpr const char kGridSearchDoc[] =
    "Exhaustive grid search with cross-validation.\n"
    "\n"
    "Args:\n"
    "    estimator: The estimator to tune (any supervised estimator).\n"
    "    param_grid: Dict of parameter name to list of values to try.\n"
    "    scoring: Scorer name (e.g. \"r2\", \"accuracy\", \"neg_mean_squared_error\"); None\n"
    "        (the default) scores by the estimator's own measure: accuracy for a classifier, R²\n"
    "        for any other estimator.\n"
    "    cv: Number of folds (default 5).\n"
    "\n"
    "Example:\n"
    "    >>> gs = GridSearchCV(Ridge(), {\"alpha\": [0.1, 1.0, 10.0]}, scoring=\"r2\")\n"
    "    >>> gs.fit(X, y)\n"
    "    >>> print(gs.best_params_, gs.best_score_)";

}  // namespace
}  // namespace ml

// `grid_params` feeds both `get_params` and `__sklearn_clone__`, so a new constructor keyword must
// be added there as well as in the constructor list and the signature text, or clones would lose
// it.
ClassDef<ml::PyGridSearchCV> PyClass<ml::PyGridSearchCV>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  auto composite = ClassDef<PyGridSearchCV>("verided.ml.GridSearchCV", kGridSearchDoc)
      .constructor<&make_grid_search>({"estimator", "param_grid", arg("scoring", none), arg("cv", 5)})
      .text_signature("GridSearchCV(estimator, param_grid, scoring=None, cv=5)")
      .method<&grid_fit>("fit", "Run the grid search.", {"x", "y"})
      .method<&grid_predict>("predict", "Predict using the best model found by grid search.", {"x"})
      .method<&ml::form::reported_params<&grid_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&grid_params>>("__sklearn_clone__", "", {})
      .getter<&grid_best_params>("best_params_", "Best hyperparameters found.")
      .getter<&grid_best_score>("best_score_", "Best mean cross-validation score.")
      .getter<&grid_cv_results>("cv_results_", "Cross-validation results as a list of dicts.")
      .repr<&grid_repr>();
  // `set_params` is added by a shared helper that takes over the finished definition, hence the
  // move.
  return ml::form::set_params_method(std::move(composite));
}

}  // namespace verided::py
