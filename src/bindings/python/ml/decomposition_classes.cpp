/*
 * Exposes three decomposition estimators to Python, each pairing a library configuration set at
 * construction with a slot for its fitted model. The shared fit and fit_transform learn through
 * interruptible_fit into a local value and store it last, while transform and the components_
 * getters read the slot through fitted.apply. IncrementalPCA also has partial_fit, which works on
 * the slot directly while holding it. Small overload sets and a name trait pick the right library
 * calls for each class, so the shared templates need no branches. The define() functions at the
 * end bind it all, with get_params and cloning both built on keywords_of.
 */
#include "bindings/python/ml/decomposition_classes.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace decomposition_classes {

// Left undefined on purpose of the lookup: an Object without a specialization below fails to
// compile when decomposition_transform or decomposition_repr uses it. The name ends up in the repr
// and goes along with the not-fitted error function.
template <class Object>
struct DecompositionName;
template <>
struct DecompositionName<PyIncrementalPCA> {
  static constexpr std::string_view kName = "IncrementalPCA";
};
template <>
struct DecompositionName<PyTruncatedSVD> {
  static constexpr std::string_view kName = "TruncatedSVD";
};
template <>
struct DecompositionName<PyFactorAnalysis> {
  static constexpr std::string_view kName = "FactorAnalysis";
};

// Its address is what decomposition_transform passes to fitted.apply, together with the class
// name; the components_ getters pass not_fitted_yet instead.
ErrorValue decomposition_not_fitted(std::string_view name) { return not_fitted(name); }
// These overloads are chosen by the fitted type, so the shared templates can project without
// naming a library class. The library transforms are static and get just the fitted value and x,
// so self.config plays no part in a projection.
auto decomposition_transform_of(const decomposition::FittedIncrementalPCA& f, lib::MatrixView x) {
  return decomposition::IncrementalPCA::transform(f, x);
}
auto decomposition_transform_of(const decomposition::FittedTruncatedSVD& f, lib::MatrixView x) {
  return decomposition::TruncatedSVD::transform(f, x);
}
auto decomposition_transform_of(const decomposition::FittedFactorAnalysis& f, lib::MatrixView x) {
  return decomposition::FactorAnalysis::transform(f, x);
}

// Always a fit from nothing, without the lock; the new model replaces the stored one only
// once every step has succeeded.
template <class Object>
PyResult<void> decomposition_fit(const Object& self, const F64Array<2>& x) {
  // interruptible_fit reports failure as a Python error value already, so it is passed on as it
  // is; errors straight from the library need ml_error_to_pyerr first.
  auto learned = interruptible_fit([&] { return self.config.fit(matrix_view(x)); });
  if (!learned) return std::unexpected(learned.error());
  return self.fitted.store(std::move(*learned));
}

// Fits, projects x with the model just learned, and stores that model last. The projection uses
// the local value, not the slot, so a fit on another thread cannot change which model the result
// comes from.
template <class Object>
PyResult<F64Matrix> decomposition_fit_transform(const Object& self, const F64Array<2>& x) {
  auto learned = interruptible_fit([&] { return self.config.fit(matrix_view(x)); });
  if (!learned) return std::unexpected(learned.error());
  // This has to come before the store, which moves the model out of learned. A failed projection
  // also returns here with the previously stored model untouched.
  auto projected = decomposition_transform_of(*learned, matrix_view(x));
  if (!projected) return std::unexpected(ml_error_to_pyerr(projected.error()));
  if (auto stored = self.fitted.store(std::move(*learned)); !stored) return std::unexpected(stored.error());
  return matrix_result(std::move(*projected));
}

template <class Object>
PyResult<F64Matrix> decomposition_transform(const Object& self, const F64Array<2>& x) {
  // The projection runs inside the callback, where the fitted reference is valid, and what leaves
  // it is a result that owns its values. The last two arguments serve an object that has no model
  // yet.
  return self.fitted.apply(
      [&](const auto& fitted) -> PyResult<F64Matrix> {
        auto out = decomposition_transform_of(fitted, matrix_view(x));
        if (!out) return std::unexpected(ml_error_to_pyerr(out.error()));
        return matrix_result(std::move(*out));
      },
      &decomposition_not_fitted, DecompositionName<Object>::kName);
}

// An unfitted object takes x as a whole fit (batched by batch_size); a fitted one merges x
// into its model as one batch, under the lock for the whole call.
PyResult<void> incremental_partial_fit(const PyIncrementalPCA& self, const F64Array<2>& x) {
  // Two results are nested here: the outer one tells whether the cell could be entered, the inner
  // one is what the callback returned. Both are looked at after the call.
  auto done = self.fitted.cell->with(
      [&](std::optional<decomposition::FittedIncrementalPCA>& slot) -> PyResult<void> {
        // The batch merges into a copy, kept only when its parameters stay finite.
        if (slot) {
          decomposition::FittedIncrementalPCA next = *slot;
          // partial_fit changes next in place and its result is used just for success or failure.
          // Since next is a full copy, each batch costs one copy of the model, and an error on
          // this line or the next check leaves the slot as it was.
          auto merged = decomposition::IncrementalPCA::partial_fit(next, matrix_view(x));
          if (!merged) return std::unexpected(ml_error_to_pyerr(merged.error()));
          if (auto finite = ::verided::ml::core::check_record_finite(next); !finite)
            return std::unexpected(ml_error_to_pyerr(finite.error()));
          *slot = std::move(next);
          return {};
        }
        // Called directly rather than through interruptible_fit, so a failure is a library error
        // and has to be converted here. The slot stays empty on failure, and the next call again
        // counts as a first fit.
        auto learned = self.config.fit(matrix_view(x));
        if (!learned) return std::unexpected(ml_error_to_pyerr(learned.error()));
        // This path assigns to the slot itself instead of using fitted.store, so the finite check
        // has to be made here, before the assignment.
        if (auto finite = ::verided::ml::core::check_record_finite(*learned); !finite)
          return std::unexpected(ml_error_to_pyerr(finite.error()));
        slot = std::move(*learned);
        return {};
      });
  // The outer failure means the callback's result does not exist, so it must be tested before
  // *done is read.
  if (!done) return std::unexpected(runtime_error(kPoisoned));
  return std::move(*done);
}

// Hands out a copy made inside the callback, so the returned array does not depend on the stored
// model, which a later fit replaces.
PyResult<F64Matrix> truncated_svd_components(const PyTruncatedSVD& self) {
  return self.fitted.apply(
      [](const decomposition::FittedTruncatedSVD& f) -> PyResult<F64Matrix> { return matrix_copy(f.components); },
      &not_fitted_yet, "TruncatedSVD");
}

// The model keeps W as features × factors; the attribute shows one row per factor.
PyResult<F64Matrix> factor_analysis_components(const PyFactorAnalysis& self) {
  return self.fitted.apply(
      [](const decomposition::FittedFactorAnalysis& f) -> PyResult<F64Matrix> {
        const lib::Matrix& w = f.components;
        // The arguments are values, rows, columns: giving w.cols() as the row count is what makes
        // each factor a row.
        F64Matrix out{std::vector<double>(w.rows() * w.cols()), w.cols(), w.rows()};
        // Writes the transpose in row-major order. With 3 features and 2 factors the result is 2
        // rows by 3 columns, and w(2, 1) lands at 1 * 3 + 2 = 5, the last of the six values.
        for (std::size_t i = 0; i < w.rows(); ++i)
          for (std::size_t j = 0; j < w.cols(); ++j) out.values[j * w.rows() + i] = w(i, j);
        return out;
      },
      &not_fitted_yet, "FactorAnalysis");
}

// The keys in these overloads are the constructor's argument names. They have to stay equal to the
// arg() names in define(), because cloning is built on the same dictionary as get_params.
PyResult<PyRef> keywords_of(const decomposition::IncrementalPCA& c) {
  return keyword_dict(keyword("n_components", c.n_components), keyword("batch_size", c.batch_size),
                      keyword("whiten", c.whiten));
}
// n_oversamples is not among the keys: it is no constructor argument, and make_truncated_svd sets
// the same value on every object.
PyResult<PyRef> keywords_of(const decomposition::TruncatedSVD& c) {
  return keyword_dict(keyword("n_components", c.n_components), keyword("n_iter", c.n_iter),
                      keyword("random_state", c.random_state));
}
PyResult<PyRef> keywords_of(const decomposition::FactorAnalysis& c) {
  return keyword_dict(keyword("n_components", c.n_components), keyword("max_iter", c.max_iter),
                      keyword("tol", c.tol));
}

// Picks the keywords_of overload by the type of config. It reads no fitted state, so it works the
// same before and after a fit; define() wraps it once for get_params and once for
// __sklearn_clone__.
template <class Object>
PyResult<PyRef> decomposition_get_params(const Object& self) {
  return keywords_of(self.config);
}

// Shows n_components and the fit state, for example "IncrementalPCA(n_components=2, unfitted)";
// the remaining parameters are left to get_params. If the slot cannot be asked for its state, that
// error is returned instead of a text.
template <class Object>
PyResult<std::string> decomposition_repr(const Object& self) {
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("{}(n_components={}, {})", DecompositionName<Object>::kName, self.config.n_components,
                     *fitted ? "fitted" : "unfitted");
}

// Its std::uint64_t parameter lets a CountArg convert implicitly at the call, so the constructors
// below need a single explicit cast, kept here.
std::size_t decomposition_count(std::uint64_t n) { return static_cast<std::size_t>(n); }

// With batch_size=None the assignment is skipped and the configuration keeps its own default,
// which is also what get_params then reports.
PyIncrementalPCA make_incremental_pca(CountArg<std::uint64_t> n_components, std::optional<CountArg<std::uint64_t>> batch_size,
                                      BoolArg whiten) {
  PyIncrementalPCA made;
  made.config.n_components = decomposition_count(n_components);
  // A batch of 0 rows is kept as given: the fit refuses it by name instead of never advancing.
  if (batch_size) made.config.batch_size = decomposition_count(*batch_size);
  made.config.whiten = whiten;
  return made;
}

PyTruncatedSVD make_truncated_svd(CountArg<std::uint64_t> n_components, CountArg<std::uint64_t> n_iter,
                                  std::optional<CountArg<std::uint64_t>> random_state) {
  PyTruncatedSVD made;
  made.config.n_components = decomposition_count(n_components);
  made.config.n_iter = decomposition_count(n_iter);
  // Fixed here since Python has no argument for it; making it adjustable means changing the
  // constructor, the arg() list, the signature text and keywords_of together.
  made.config.n_oversamples = 10;
  // Assigned as a whole optional, so None stays "no seed" and a seed of 0 remains a real seed.
  made.config.random_state = random_state;
  return made;
}

// The defaults for all three values come from the arg() list in define(); this function supplies
// none of its own.
PyFactorAnalysis make_factor_analysis(CountArg<std::uint64_t> n_components, CountArg<std::uint64_t> max_iter, double tol) {
  PyFactorAnalysis made;
  made.config.n_components = decomposition_count(n_components);
  made.config.max_iter = decomposition_count(max_iter);
  made.config.tol = tol;
  return made;
}

constexpr const char kIncrementalPcaDoc[] =
    "Incremental PCA that processes data in batches.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of components to keep.\n"
    "    batch_size: Samples per batch (None = 5 * n_features).\n"
    "    whiten: Whether to whiten output to unit variance (default False).";
constexpr const char kTruncatedSvdDoc[] =
    "Truncated SVD (LSA). Works on sparse or dense matrices.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of components.\n"
    "    n_iter: Number of power iterations (default 5).\n"
    "    random_state: Random seed.";
// The defaults quoted in this text (1000 and 1e-2) repeat the arg() values in define(). Nothing
// ties them together, so they have to be changed in both places.
constexpr const char kFactorAnalysisDoc[] =
    "Factor Analysis \u2014 latent factor model with EM algorithm.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of factors.\n"
    "    max_iter: Maximum EM iterations (default 1000).\n"
    "    tol: Convergence tolerance (default 1e-2).\n"
    "\n"
    "Against scikit-learn's FactorAnalysis: plain EM from an SVD start, stopping when the\n"
    "log-likelihood moves by less than tol. The fitted model (components_ transposed times\n"
    "components_, plus the noise) converges to scikit-learn's, but the factors are only\n"
    "defined up to a rotation and EM leaves them where its start puts them: components_ and\n"
    "transform() can be a few degrees rotated from scikit-learn's. At the default tol=1e-2\n"
    "the fit also stops earlier on unscaled data; pass a smaller tol to compare.";

// fit, transform and fit_transform; the caller adds its own member, then get_params.
template <class Object>
ClassDef<Object> decomposition_class(ClassDef<Object> def) {
  // The template keyword is required because the type of def depends on Object. The ClassDef is
  // returned so that define() can go on chaining the members that differ between the classes.
  return def.template method<&decomposition_fit<Object>>("fit", "", {"x"})
      .template method<&decomposition_transform<Object>>("transform", "", {"x"})
      .template method<&decomposition_fit_transform<Object>>("fit_transform", "", {"x"})
      .template repr<&decomposition_repr<Object>>();
}

}  // namespace decomposition_classes
}  // namespace ml

// The arg() entries pair up by position with the parameters of make_incremental_pca, so their
// order must match. The text signature repeats the same defaults by hand. This class adds
// partial_fit and, unlike the other two, has no components_ getter.
ClassDef<ml::PyIncrementalPCA> PyClass<ml::PyIncrementalPCA>::define() {
  using namespace ml::decomposition_classes;  // NOLINT: scoped to this definition
  using Object = ml::PyIncrementalPCA;
  return decomposition_class(
             ClassDef<Object>("verided.ml.IncrementalPCA", kIncrementalPcaDoc)
                 .constructor<&make_incremental_pca>(
                     {arg("n_components", 2), arg("batch_size", none), arg("whiten", false)})
                 .text_signature("IncrementalPCA(n_components=2, batch_size=None, whiten=False)"))
      .method<&incremental_partial_fit>("partial_fit", "Incrementally update the model with a new batch.", {"x"})
      .method<&ml::form::reported_params<&decomposition_get_params<Object>>>(
          "get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&decomposition_get_params<Object>>>(
          "__sklearn_clone__", "", {});
}
// Adds components_ as the library stores it, through matrix_copy. Here too the arg() order follows
// make_truncated_svd, and random_state defaults to none, which arrives there as an empty optional.
ClassDef<ml::PyTruncatedSVD> PyClass<ml::PyTruncatedSVD>::define() {
  using namespace ml::decomposition_classes;  // NOLINT: scoped to this definition
  using Object = ml::PyTruncatedSVD;
  return decomposition_class(
             ClassDef<Object>("verided.ml.TruncatedSVD", kTruncatedSvdDoc)
                 .constructor<&make_truncated_svd>(
                     {arg("n_components", 2), arg("n_iter", 5), arg("random_state", none)})
                 .text_signature("TruncatedSVD(n_components=2, n_iter=5, random_state=None)"))
      .getter<&truncated_svd_components>("components_")
      .method<&ml::form::reported_params<&decomposition_get_params<Object>>>(
          "get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&decomposition_get_params<Object>>>(
          "__sklearn_clone__", "", {});
}
// Its components_ getter transposes the stored matrix, unlike the one of TruncatedSVD. The default
// tol is written 0.01 in the arg() list and 1e-2 in the signature text; both are the same value.
ClassDef<ml::PyFactorAnalysis> PyClass<ml::PyFactorAnalysis>::define() {
  using namespace ml::decomposition_classes;  // NOLINT: scoped to this definition
  using Object = ml::PyFactorAnalysis;
  return decomposition_class(ClassDef<Object>("verided.ml.FactorAnalysis", kFactorAnalysisDoc)
                                 .constructor<&make_factor_analysis>(
                                     {arg("n_components", 2), arg("max_iter", 1000), arg("tol", 0.01)})
                                 .text_signature("FactorAnalysis(n_components=2, max_iter=1000, tol=1e-2)"))
      .getter<&factor_analysis_components>("components_")
      .method<&ml::form::reported_params<&decomposition_get_params<Object>>>(
          "get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&decomposition_get_params<Object>>>(
          "__sklearn_clone__", "", {});
}

}  // namespace verided::py
