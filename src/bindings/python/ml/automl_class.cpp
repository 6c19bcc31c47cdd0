// The automated model search from Python: the configuration dict read against its declared keys,
// the search run with the interpreter lock held, and the ranking returned as a dict. The
// refitted best model stays behind: a dict of plain values cannot carry it.
#include "bindings/python/ml/automl_class.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "bindings/python/frame/config_dict.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "ml/engine/automl.hpp"

namespace verided::py {

namespace ml {
namespace automl_class {

namespace automl = ::verided::ml::engine::automl;

// The config dict's keys. A limit given is finite and not negative; the search judges the
// rest (an unknown scorer, too few rows for the folds) and reports it per candidate.
const ConfigKeys& config_keys() {
  constexpr auto made = ConfigRead::Construction;
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid. Only cv_folds has a default, taken from a default-constructed AutoMlConfig so that the
  // two cannot drift apart. The other keys have none, which is why config_from asks has() before
  // it reads them.
  static const ConfigKeys keys{{
      ConfigKey{.key = "scoring", .kind = ConfigKind::Text, .read = made},
      ConfigKey{.key = "cv_folds", .kind = ConfigKind::Count, .read = made,
                 .default_value = core::Value(static_cast<std::int64_t>(automl::AutoMlConfig{}.cv_folds))},
      ConfigKey{.key = "max_estimators", .kind = ConfigKind::Count, .read = made},
      ConfigKey{.key = "random_state", .kind = ConfigKind::Count, .read = made},
      ConfigKey{.key = "time_budget_secs", .kind = ConfigKind::Number, .read = made, .min_number = 0.0},
      ConfigKey{.key = "max_trials", .kind = ConfigKind::Count, .read = made},
  }};
  return keys;
}

// Starts from a default-constructed config and overwrites only what the dict supplies, so an
// absent key leaves the engine's own default in place. A config of None is passed to the reader as
// a null dict. With {"max_trials": 5}, max_trials becomes 5, cv_folds gets its declared default
// and the other four fields stay untouched.
PyResult<automl::AutoMlConfig> config_from(const DictOrNone& given) {
  auto read = read_config_dict(given ? given->dict.get() : nullptr, "AutoMl config", config_keys());
  if (!read) return std::unexpected(std::move(read.error()));
  automl::AutoMlConfig config;
  if (read->has("scoring")) config.scoring = read->text("scoring").str();
  // Read without has(): the key table declares a default for cv_folds, so there is a value even
  // when the caller gave none.
  config.cv_folds = static_cast<std::size_t>(read->count("cv_folds"));
  if (read->has("max_estimators")) config.max_estimators = static_cast<std::size_t>(read->count("max_estimators"));
  if (read->has("random_state")) config.random_state = read->count("random_state");
  if (read->has("time_budget_secs")) config.time_budget_secs = read->number("time_budget_secs");
  if (read->has("max_trials")) config.max_trials = static_cast<std::size_t>(read->count("max_trials"));
  return config;
}

// Null with the Python error pending when the parameters or the dict cannot be built; result_dict
// turns that into an ErrorValue.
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

// Keeps the rankings in the engine's order and copies only plain values. A failure at any step
// drops the partly built list and returns the pending Python error.
PyResult<PyRef> result_dict(const automl::AutoMlResult& result) {
  PyRef rankings = PyRef::steal(PyList_New(0));
  if (!rankings) return std::unexpected(pending_error());
  for (const automl::AutoMlRanking& ranking : result.rankings) {
    PyRef entry = ranking_dict(ranking);
    // PyList_Append takes its own reference, so the one held by entry can be released at the end
    // of each turn.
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

// The shared path of both static methods, which differ only in the engine function passed as
// search. The config is read first, so a bad key or value is reported before any model is trained.
// An engine failure is translated by ml_error_to_pyerr, while a Python failure while building the
// dict comes back as the pending error.
PyResult<PyRef> run(Search search, const F64Array<2>& x, const F64Array<1>& y, const DictOrNone& given) {
  auto config = config_from(given);
  if (!config) return std::unexpected(config.error());
  auto found = search(matrix_view(x), vector_view(y), *config);
  if (!found) return std::unexpected(ml_error_to_pyerr(found.error()));
  return result_dict(*found);  // the engine result, refitted model included, is dropped here
}

// The candidates learn the keys of the labels (class_labels.hpp); the result holds scores only.
PyResult<PyRef> classify(const F64Array<2>& x, const ClassLabels& y, const DictOrNone& config) {
  // ClassLabels is passed on as its F64Array base, so the engine sees the float64 keys of the
  // classes. The automl:: qualifier is needed, since a bare classify would name this function
  // itself.
  return run(&automl::classify, x, y, config);
}
// Takes y as a plain float64 array: a regression target has no classes and so needs no label
// table.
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

// Registers static methods only. The argument names follow the order of the C++ parameters, and
// config defaults to None, which leads config_from to the default settings.
ClassDef<ml::PyAutoMl> PyClass<ml::PyAutoMl>::define() {
  using namespace ml::automl_class;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyAutoMl>("verided.ml.AutoMl", kAutoMlDoc)
      .static_method<&classify>("classify", "Auto-select a classifier; returns the ranked-results dict.",
                                {"x", "y", arg("config", none)})
      .static_method<&regress>("regress", "Auto-select a regressor; returns the ranked-results dict.",
                               {"x", "y", arg("config", none)});
}

}  // namespace verided::py
