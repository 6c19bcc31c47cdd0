// t-SNE embeds the rows it is fitted on (there is no transform of new rows); the quantile
// transformer maps each column onto a uniform or normal distribution through the quantiles
// it learnt.
#include "bindings/python/ml/embedding_quantile_classes.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/estimator_row.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace embedding_quantile_ops {

namespace decomposition = ::verided::ml::decomposition;
namespace preprocessing = ::verided::ml::preprocessing;
// These names appear in the not-fitted errors. The repr functions below spell the same names out
// in their format strings, so a rename has to touch both places.
constexpr const char kTsneName[] = "TSNE";
constexpr const char kQuantileName[] = "QuantileTransformer";

// The Barnes-Hut angle and the early exaggeration are the library's fixed settings.
PyTSNE make_tsne(CountArg<std::uint64_t> n_components, double perplexity, double learning_rate, CountArg<std::uint64_t> n_iter,
                 std::optional<CountArg<std::uint64_t>> random_state) {
  PyTSNE made;
  // Nothing here checks the ranges. The values go into the configuration as given, and an
  // objection to one can only come later, when the library fit runs.
  made.config.n_components = static_cast<std::size_t>(n_components);
  made.config.perplexity = perplexity;
  made.config.learning_rate = learning_rate;
  made.config.n_iter = static_cast<std::size_t>(n_iter);
  made.config.random_state = random_state;
  // No constructor argument sets these three fields and tsne_params does not list them, so
  // get_params does not show them. A change here alters the embedding of every TSNE built through
  // Python.
  made.config.theta = 0.5;
  made.config.early_exaggeration_iter = 250;
  made.config.early_exaggeration = 12.0;
  return made;
}

// Both fitting methods train through this function, so they accept the same input and fail in the
// same way. The record is returned and not stored, which means a failed or interrupted run leaves
// the earlier record in place. The error is already a Python one and the callers pass it on
// untouched.
PyResult<decomposition::FittedTSNE> tsne_learn(const PyTSNE& self, const F64Array<2>& x) {
  return interruptible_fit([&] { return self.config.fit(matrix_view(x)); });
}

// self is const although the fit replaces its record, because the FittedSlot accepts store through
// a const object. The configuration is only read.
PyResult<void> tsne_fit(const PyTSNE& self, const F64Array<2>& x) {
  auto learned = tsne_learn(self, x);
  if (!learned) return std::unexpected(learned.error());
  return self.fitted.store(std::move(*learned));
}

// The embedding of this very fit, copied before the record is swapped in.
PyResult<F64Matrix> tsne_fit_transform(const PyTSNE& self, const F64Array<2>& x) {
  auto learned = tsne_learn(self, x);
  if (!learned) return std::unexpected(learned.error());
  // The copy has to come before the std::move below, since the move may leave learned->embedding
  // empty. Reading the embedding back from the slot instead could return the result of another fit
  // that stored its record in between.
  F64Matrix embedding = matrix_copy(learned->embedding);
  if (auto stored = self.fitted.store(std::move(*learned)); !stored) return std::unexpected(stored.error());
  return embedding;
}

// apply runs the lambda on the stored record, or builds the not_fitted_yet error with the class
// name when there is none. The matrix is copied so that the returned array does not depend on a
// record that a later fit may replace.
PyResult<F64Matrix> tsne_embedding(const PyTSNE& self) {
  return self.fitted.apply(
      [](const decomposition::FittedTSNE& f) -> PyResult<F64Matrix> { return matrix_copy(f.embedding); },
      not_fitted_yet, kTsneName);
}

PyResult<double> tsne_kl_divergence(const PyTSNE& self) {
  return self.fitted.apply([](const decomposition::FittedTSNE& f) -> PyResult<double> { return f.kl_divergence; },
                           not_fitted_yet, kTsneName);
}

// The keywords must match the constructor's argument names, since get_params and the clone method
// are both built on this function. A TSNE(perplexity=10.0) reports n_components 2, perplexity
// 10.0, learning_rate 200.0 and n_iter 1000.
PyResult<PyRef> tsne_params(const PyTSNE& self) {
  const auto& c = self.config;
  return keyword_dict(keyword("n_components", c.n_components), keyword("perplexity", c.perplexity),
                      keyword("learning_rate", c.learning_rate), keyword("n_iter", c.n_iter),
                      keyword("random_state", c.random_state));
}

// Asking the slot for its state can itself fail, so the repr returns a result and passes that
// error on. A new object prints as TSNE(n_components=2, unfitted).
PyResult<std::string> tsne_repr(const PyTSNE& self) {
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("TSNE(n_components={}, {})", self.config.n_components, *fitted ? "fitted" : "unfitted");
}

// The table is read in both directions: from name to value in the constructor and from value to
// name in quantile_distribution. A new distribution also needs its name in the error text of
// make_quantile_transformer.
constexpr form::NamedValue<preprocessing::OutputDistribution> kDistributions[]{
    {"uniform", preprocessing::OutputDistribution::Uniform}, {"normal", preprocessing::OutputDistribution::Normal}};

// The name is resolved at construction, so a value such as 'gaussian' raises a ValueError at once
// and fit never meets an unknown distribution.
PyResult<PyQuantileTransformer> make_quantile_transformer(CountArg<std::uint64_t> n_quantiles, std::string output_distribution) {
  const auto distribution = form::value_named(kDistributions, output_distribution);
  if (!distribution)
    return std::unexpected(value_error(
        fmt::format("Unknown output_distribution: '{}'. Use 'uniform' or 'normal'.", output_distribution)));
  PyQuantileTransformer made;
  made.config.n_quantiles = static_cast<std::size_t>(n_quantiles);
  made.config.output_distribution = *distribution;
  return made;
}
// The setting is kept as an enum value, so the text the caller gave is looked up again from the
// same table.
std::string quantile_distribution(const PyQuantileTransformer& self) {
  return std::string(option_name(kDistributions, self.config.output_distribution));
}

// Unlike tsne_learn, this calls the library fit directly, so its error still has to be turned into
// a Python one. That happens before store, and a failed refit therefore keeps the earlier
// quantiles usable.
PyResult<void> quantile_fit(const PyQuantileTransformer& self, const F64Array<2>& x) {
  auto learned = self.config.fit(matrix_view(x));
  if (!learned) return std::unexpected(ml_error_to_pyerr(learned.error()));
  return self.fitted.store(std::move(*learned));
}

PyResult<F64Matrix> quantile_transform(const PyQuantileTransformer& self, const F64Array<2>& x) {
  return self.fitted.apply(
      [&](const preprocessing::FittedQuantileTransformer& f) -> PyResult<F64Matrix> {
        // The transform runs inside apply, on the record that apply hands over. Its output is a
        // fresh matrix, so it can be moved into the result without a copy.
        auto out = f.transform(matrix_view(x));
        if (!out) return std::unexpected(ml_error_to_pyerr(out.error()));
        return matrix_result(std::move(*out));
      },
      not_fitted, kQuantileName);
}

PyResult<std::string> quantile_repr(const PyQuantileTransformer& self) {
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("QuantileTransformer(n_quantiles={}, {})", self.config.n_quantiles,
                     *fitted ? "fitted" : "unfitted");
}

constexpr const char kTsneDoc[] =
    "t-SNE \u2014 t-distributed Stochastic Neighbor Embedding.\n"
    "\n"
    "Note: t-SNE is fit-only (no separate transform on new data).\n"
    "\n"
    "Args:\n"
    "    n_components: Output dimensions (default 2).\n"
    "    perplexity: Effective number of neighbors (default 30.0).\n"
    "    learning_rate: Gradient descent step size (default 200.0).\n"
    "    n_iter: Number of iterations (default 1000).\n"
    "    random_state: Random seed.";
// A worked case of the tie rule for uniform output: with quantiles 0, 1, 1, 1, 2 at references 0,
// 0.25, 0.5, 0.75, 1, the value 1 maps to 0.75 here and to 0.5 in scikit-learn.
constexpr const char kQuantileDoc[] =
    "QuantileTransformer: transforms features to follow a uniform or normal distribution.\n"
    "\n"
    "Args:\n"
    "    n_quantiles: Number of quantiles (default 1000).\n"
    "    output_distribution: \"uniform\" or \"normal\" (default \"uniform\").\n"
    "\n"
    "Against scikit-learn: a value equal to a run of tied quantiles maps to the last\n"
    "reference of the run, where scikit-learn takes the middle of the run; columns without\n"
    "ties give the same output.";

}  // namespace embedding_quantile_ops
}  // namespace ml

ClassDef<ml::PyTSNE> PyClass<ml::PyTSNE>::define() {
  using namespace ml::embedding_quantile_ops;  // NOLINT: scoped to this definition
  // The defaults stand in three places, the argument list, the text signature and kTsneDoc, and
  // must be changed together.
  return ClassDef<ml::PyTSNE>("verided.ml.TSNE", kTsneDoc)
      .constructor<&make_tsne>({arg("n_components", 2), arg("perplexity", 30.0), arg("learning_rate", 200.0),
                                arg("n_iter", 1000), arg("random_state", none)})
      .text_signature("TSNE(n_components=2, perplexity=30.0, learning_rate=200.0, n_iter=1000, random_state=None)")
      .method<&tsne_fit>("fit", "", {"x"})
      .method<&tsne_fit_transform>("fit_transform", "Fit and return the embedding.", {"x"})
      .getter<&tsne_embedding>("embedding_", "The low-dimensional embedding.")
      .getter<&tsne_kl_divergence>("kl_divergence_", "Final KL divergence.")
      .method<&ml::form::reported_params<&tsne_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&tsne_params>>("__sklearn_clone__", "", {})
      .repr<&tsne_repr>();
}
ClassDef<ml::PyQuantileTransformer> PyClass<ml::PyQuantileTransformer>::define() {
  using namespace ml::embedding_quantile_ops;  // NOLINT: scoped to this definition
  ClassDef<ml::PyQuantileTransformer> def("verided.ml.QuantileTransformer", kQuantileDoc);
  // The template arguments after the factory are readers for the settings, in the order of the
  // argument list: a member pointer for n_quantiles, then a function for the distribution, whose
  // stored enum has to become text again.
  return ml::form::with_kept_settings<&make_quantile_transformer, &preprocessing::QuantileTransformer::n_quantiles,
                                      &quantile_distribution>(
             def, {arg("n_quantiles", 1000), arg("output_distribution", "uniform")})
      .text_signature("QuantileTransformer(n_quantiles=1000, output_distribution=\"uniform\")")
      .method<&quantile_fit>("fit", "", {"x"})
      .method<&quantile_transform>("transform", "", {"x"})
      .repr<&quantile_repr>();
}

}  // namespace verided::py
