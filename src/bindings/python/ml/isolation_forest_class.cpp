/*
 * Exposes the library's isolation forest to Python as an unsupervised estimator that labels or
 * scores rows. The constructor only records settings; a fit checks them, trains with Ctrl-C
 * honoured, and stores the forest in the object's fitted state. Prediction and scoring borrow the
 * forest from that state and raise the not-fitted error when there is none. Parameter reporting
 * and cloning work from the settings alone.
 */
#include "bindings/python/ml/isolation_forest_class.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/setting_ranges.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "core/text_forms.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace isolation_forest_class {

namespace ensemble = ::verided::ml::ensemble;

constexpr std::string_view kIsolationForestName = "IsolationForest";

// A plain function whose address can be handed to `apply` beside the estimator's name, to build
// the error for a missing forest.
ErrorValue isolation_not_fitted(std::string_view name) { return not_fitted(name); }

// The library counts trees and sub-sample rows in signed 64-bit fields.
std::int64_t isolation_count(std::uint64_t n) {
  // Caps at 9223372036854775807. A bare cast would turn a larger count negative:
  // 18446744073709551615 would become -1.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
}

PyResult<void> isolation_fit(const PyIsolationForest& self, const F64Array<2>& x) {
  // The constructor accepts settings unchecked, so an unusable one is reported here, before any
  // training starts.
  if (auto usable = check_settings_of(self.config); !usable) return std::unexpected(usable.error());
  // The body runs on a helper thread without the interpreter lock, so it touches only the C++
  // settings and the view of `x`. Borrowing both is fine because this call waits for the body to
  // end.
  auto forest = interruptible_fit(
      [&] { return ensemble::fit_isolation_forest(self.config, matrix_view(x)); });
  if (!forest) return std::unexpected(forest.error());
  // Reached only after a successful fit, so a failed or interrupted one leaves an earlier forest
  // in place.
  return self.fitted.store(std::move(*forest));
}

// Trains as isolation_fit does, then labels the same rows with the new forest.
PyResult<F64Vector> isolation_fit_predict(const PyIsolationForest& self, const F64Array<2>& x) {
  if (auto usable = check_settings_of(self.config); !usable) return std::unexpected(usable.error());
  auto forest = interruptible_fit(
      [&] { return ensemble::fit_isolation_forest(self.config, matrix_view(x)); });
  if (!forest) return std::unexpected(forest.error());
  // Predicts from the local forest before storing it: the store moves it away, and reading it back
  // could find a forest that another thread's fit put there meanwhile. If the prediction fails,
  // nothing is stored and the earlier state remains.
  auto labels = forest->predict(matrix_view(x));
  if (!labels) return std::unexpected(ml_error_to_pyerr(labels.error()));
  if (auto stored = self.fitted.store(std::move(*forest)); !stored) return std::unexpected(stored.error());
  return F64Vector{std::move(*labels)};
}

PyResult<F64Vector> isolation_predict(const PyIsolationForest& self, const F64Array<2>& x) {
  // The forest reference is used only inside the callback, and what leaves it is a separate vector
  // of labels. A library error from the callback and the not-fitted error both come back as this
  // function's result.
  return self.fitted.apply(
      [&](const ensemble::FittedIsolationForest& forest) -> PyResult<F64Vector> {
        auto labels = forest.predict(matrix_view(x));
        if (!labels) return std::unexpected(ml_error_to_pyerr(labels.error()));
        return F64Vector{std::move(*labels)};
      },
      &isolation_not_fitted, kIsolationForestName);
}

// Raw scores: no offset is subtracted, so the decision function is the same values.
PyResult<F64Vector> isolation_score_samples(const PyIsolationForest& self, const F64Array<2>& x) {
  // Bound under two Python names, score_samples and decision_function, so a change here alters
  // both.
  return self.fitted.apply(
      [&](const ensemble::FittedIsolationForest& forest) -> PyResult<F64Vector> {
        auto scores = forest.score_samples(matrix_view(x));
        if (!scores) return std::unexpected(ml_error_to_pyerr(scores.error()));
        return F64Vector{std::move(*scores)};
      },
      &isolation_not_fitted, kIsolationForestName);
}

// The keywords must match the constructor's argument names, because get_params and
// __sklearn_clone__ are both built on this function. Values come from the stored settings, so a
// count capped by isolation_count is reported capped.
PyResult<PyRef> isolation_get_params(const PyIsolationForest& self) {
  const auto& c = self.config;
  return keyword_dict(keyword("n_estimators", c.n_estimators), keyword("contamination", c.contamination),
                      keyword("max_samples", c.max_samples), keyword("random_state", c.random_state));
}

PyResult<std::string> isolation_repr(const PyIsolationForest& self) {
  // Asking for the state can itself fail, so the repr returns a PyResult and raises that error
  // instead of printing a guess.
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  // Shows two of the four settings and the state; max_samples and random_state appear only in
  // get_params.
  return fmt::format("IsolationForest(n_estimators={}, contamination={}, {})", self.config.n_estimators,
                     ::verided::core::text_forms::float_display(self.config.contamination),
                     *fitted ? "fitted" : "unfitted");
}

PyIsolationForest make_isolation_forest(CountArg<std::uint64_t> n_estimators, double contamination,
                                        std::optional<CountArg<std::uint64_t>> max_samples,
                                        std::optional<CountArg<std::uint64_t>> random_state) {
  PyIsolationForest made;
  // Both counts go through isolation_count, since the library's fields are signed.
  made.config.n_estimators = isolation_count(n_estimators);
  made.config.contamination = contamination;
  // When max_samples is left out, the field keeps the default the settings type gives it.
  if (max_samples) made.config.max_samples = isolation_count(*max_samples);
  // Assigned without the cap, and an absent seed stays absent.
  made.config.random_state = random_state;
  return made;
}

// By the rule given for max_samples, None means 256 rows per tree for 1000 samples and 100 for 100
// samples.
constexpr const char kIsolationForestDoc[] =
    "Isolation Forest for anomaly detection.\n"
    "\n"
    "Args:\n"
    "    n_estimators: Number of isolation trees (default 100).\n"
    "    contamination: Expected proportion of outliers (default 0.1).\n"
    "    max_samples: Number of samples per tree (None = min(256, n_samples)).\n"
    "    random_state: Random seed (None = non-deterministic).";

}  // namespace isolation_forest_class
}  // namespace ml

// The defaults appear in the argument list, the text signature and the class doc, and all three
// must agree. get_params accepts `deep` although isolation_get_params takes no such argument; the
// reported_params wrapper stands between them.
ClassDef<ml::PyIsolationForest> PyClass<ml::PyIsolationForest>::define() {
  using namespace ml::isolation_forest_class;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyIsolationForest>("verided.ml.IsolationForest", kIsolationForestDoc)
      .constructor<&make_isolation_forest>({arg("n_estimators", 100), arg("contamination", 0.1),
                                            arg("max_samples", none), arg("random_state", none)})
      .text_signature("IsolationForest(n_estimators=100, contamination=0.1, max_samples=None, random_state=None)")
      .method<&isolation_fit>("fit", "Fit on data (unsupervised).", {"x"})
      .method<&isolation_predict>("predict", "Predict anomaly labels: -1.0 for anomalies, 1.0 for normal.", {"x"})
      .method<&isolation_score_samples>("score_samples", "Return anomaly scores (more negative = more anomalous).",
                                        {"x"})
      .method<&isolation_score_samples>("decision_function", "Return the decision function (raw anomaly scores).",
                                        {"x"})
      .method<&isolation_fit_predict>("fit_predict", "Convenience: fit and predict in one call.", {"x"})
      .method<&ml::form::reported_params<&isolation_get_params>>(
          "get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&isolation_get_params>>("__sklearn_clone__", "", {})
      .repr<&isolation_repr>();
}

}  // namespace verided::py
