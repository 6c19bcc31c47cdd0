// The automated model search from Python: the configuration dict read by exact key lookups,
// the search run with the interpreter lock held, and the ranking returned as a dict. The
// refitted best model stays behind: a dict of plain values cannot carry it.
#include "bindings/python/ml/automl_class.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "ml/engine/automl.hpp"

namespace verided::py {

namespace ml {
namespace automl_class {

namespace automl = ::verided::ml::engine::automl;

// A present key converted by `Loader<T>` into `target`; absent leaves it. A key holding None
// is present. False with the conversion's error pending.
template <class T, class U>
bool read_key(PyObject* dict, const char* key, U& target) {
  PyObject* item = PyDict_GetItemString(dict, key);  // borrowed; no __missing__
  if (item == nullptr) return true;
  Loader<T> loader;
  if (!loader.load(item)) return false;
  target = static_cast<U>(loader.get());
  return true;
}

template <class T>
bool read_optional_key(PyObject* dict, const char* key, std::optional<T>& target) {
  PyObject* item = PyDict_GetItemString(dict, key);
  if (item == nullptr) return true;
  Loader<std::conditional_t<std::is_integral_v<T>, std::uint64_t, T>> loader;
  if (!loader.load(item)) return false;
  target = static_cast<T>(loader.get());
  return true;
}

PyResult<automl::AutoMlConfig> config_from(const DictOrNone& given) {
  automl::AutoMlConfig config;
  if (!given) return config;
  PyObject* dict = given->dict.get();
  std::uint64_t cv_folds = config.cv_folds;
  if (!read_optional_key(dict, "scoring", config.scoring) || !read_key<std::uint64_t>(dict, "cv_folds", cv_folds) ||
      !read_optional_key(dict, "max_estimators", config.max_estimators) ||
      !read_optional_key(dict, "random_state", config.random_state) ||
      !read_optional_key(dict, "time_budget_secs", config.time_budget_secs) ||
      !read_optional_key(dict, "max_trials", config.max_trials))
    return std::unexpected(pending_error());
  config.cv_folds = static_cast<std::size_t>(cv_folds);
  return config;
}

PyRef ranking_dict(const automl::AutoMlRanking& ranking) {
  PyRef params = PyRef::steal(params_to_pydict(ranking.best_params));
  if (!params) return params;
  return DictBuilder{}
      .add("estimator_name", ranking.estimator_name)
      .add("best_params", std::move(params))
      .add("best_score", ranking.best_score)
      .add("rank", static_cast<std::uint64_t>(ranking.rank))
      .finish();
}

PyResult<PyRef> result_dict(const automl::AutoMlResult& result) {
  PyRef rankings = PyRef::steal(PyList_New(0));
  if (!rankings) return std::unexpected(pending_error());
  for (const automl::AutoMlRanking& ranking : result.rankings) {
    PyRef entry = ranking_dict(ranking);
    if (!entry || PyList_Append(rankings.get(), entry.get()) < 0) return std::unexpected(pending_error());
  }
  PyRef dict = DictBuilder{}
                   .add("rankings", std::move(rankings))
                   .add("best_estimator_name", result.best_estimator_name)
                   .add("best_score", result.best_score)
                   .add("scoring", result.scoring)
                   .add("elapsed_secs", result.elapsed_secs)
                   .add("early_stop", result.early_stop)
                   .finish();
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

using Search = Result<automl::AutoMlResult, lib::MlError> (*)(lib::MatrixView, lib::VectorView,
                                                             const automl::AutoMlConfig&);

PyResult<PyRef> run(Search search, const F64Array<2>& x, const F64Array<1>& y, const DictOrNone& given) {
  auto config = config_from(given);
  if (!config) return std::unexpected(config.error());
  auto found = search(matrix_view(x), vector_view(y), *config);
  if (!found) return std::unexpected(ml_error_to_pyerr(found.error()));
  return result_dict(*found);  // the engine result, refitted model included, is dropped here
}

// The candidates learn the keys of the labels (class_labels.hpp); the result holds scores only.
PyResult<PyRef> classify(const F64Array<2>& x, const ClassLabels& y, const DictOrNone& config) {
  return run(&automl::classify, x, y, config);
}
PyResult<PyRef> regress(const F64Array<2>& x, const F64Array<1>& y, const DictOrNone& config) {
  return run(&automl::regress, x, y, config);
}

constexpr const char kAutoMlDoc[] =
    "Automated model selection \u2014 evaluate a curated set of estimators with\n"
    "grid-search cross-validation and return ranked results.\n"
    "\n"
    "Static-method namespace (no instantiation): `AutoMl.classify(x, y, config)`\n"
    "/ `AutoMl.regress(...)`. `config` is an optional dict mirroring\n"
    "`AutoMlConfig`: `scoring`(str), `cv_folds`(int), `max_estimators`(int),\n"
    "`random_state`(int), `time_budget_secs`(float), `max_trials`(int). Returns\n"
    "`{rankings, best_estimator_name, best_score, scoring, elapsed_secs,\n"
    "early_stop}` where each ranking is `{estimator_name, best_params,\n"
    "best_score, rank}` (best first, rank 1 = best). The fitted best model is\n"
    "NOT returned (it cannot cross the dict boundary); use `GridSearchCV` for a\n"
    "predict-capable fitted handle. ";

}  // namespace automl_class
}  // namespace ml

ClassDef<ml::PyAutoMl> PyClass<ml::PyAutoMl>::define() {
  using namespace ml::automl_class;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyAutoMl>("verided.ml.AutoMl", kAutoMlDoc)
      .static_method<&classify>("classify", "Auto-select a classifier; returns the ranked-results dict.",
                                {"x", "y", arg("config", none)})
      .static_method<&regress>("regress", "Auto-select a regressor; returns the ranked-results dict.",
                               {"x", "y", arg("config", none)});
}

}  // namespace verided::py
