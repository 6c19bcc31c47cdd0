// The matrix decompositions: fit, transform, fit-and-transform (the model is kept only when
// both steps succeed), PCA's reconstruction, and the learnt components.
#include "bindings/python/ml/matrix_decomposition_classes.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace matrix_decomposition_classes {

namespace dec = ::verided::ml::decomposition;

// Declared without a body, so using the shared templates with an object type that lacks a
// specialisation fails at compile time. The name feeds the qualified class name, the repr and the
// not-fitted errors.
template <class Object>
struct Names;
template <>
struct Names<PyPCA> {
  static constexpr const char* kName = "PCA";
};
template <>
struct Names<PyFastICA> {
  static constexpr const char* kName = "FastICA";
};
template <>
struct Names<PyNMF> {
  static constexpr const char* kName = "NMF";
};
template <>
struct Names<PyLatentDirichletAllocation> {
  static constexpr const char* kName = "LatentDirichletAllocation";
};

// The n_components and random_state values come from Python; the remaining three fields are
// constants. The keywords reported by keywords_of(dec::PCA) must match this parameter list, since
// get_params and cloning are built on it.
PyPCA make_pca(CountArg<std::uint64_t> n_components, std::optional<CountArg<std::uint64_t>> random_state) {
  PyPCA made;
  made.config.n_components = static_cast<std::size_t>(n_components);
  // An empty optional is passed on as it is, so the fit can tell None from a given seed such as 0.
  made.config.random_state = random_state;
  made.config.n_oversamples = 10;
  made.config.n_iter = 2;
  made.config.svd_solver = dec::PcaSvdSolver::Auto;
  return made;
}

// Here n_components is optional, unlike in the other three constructors, which is why the repr
// treats this class separately.
PyFastICA make_fast_ica(std::optional<CountArg<std::uint64_t>> n_components, CountArg<std::uint64_t> max_iter, double tol,
                        std::optional<CountArg<std::uint64_t>> random_state) {
  PyFastICA made;
  // Written only when a number was given. Dereferencing an empty optional would be undefined, and
  // for None the config keeps its own initial value.
  if (n_components) made.config.n_components = static_cast<std::size_t>(*n_components);
  made.config.max_iter = static_cast<std::size_t>(max_iter);
  made.config.tol = tol;
  made.config.random_state = random_state;
  // The approach, the whitening and the contrast function have no Python keyword.
  made.config.approach = dec::FastIcaApproach::Symmetric;
  made.config.whiten = true;
  made.config.contrast = dec::FastIcaContrast::LogCosh;
  return made;
}

PyNMF make_nmf(CountArg<std::uint64_t> n_components, CountArg<std::uint64_t> max_iter, double tol, std::optional<CountArg<std::uint64_t>> random_state) {
  PyNMF made;
  made.config.n_components = static_cast<std::size_t>(n_components);
  made.config.max_iter = static_cast<std::size_t>(max_iter);
  made.config.tol = tol;
  made.config.random_state = random_state;
  // The random start is the one initialisation offered, and random_state is what a caller can use
  // to control it.
  made.config.init = dec::NmfInit::Random;
  return made;
}

// Takes no tol, unlike make_fast_ica and make_nmf, so max_iter is the one iteration setting a
// caller has here.
PyLatentDirichletAllocation make_lda(CountArg<std::uint64_t> n_components, CountArg<std::uint64_t> max_iter,
                                     std::optional<CountArg<std::uint64_t>> random_state) {
  PyLatentDirichletAllocation made;
  made.config.n_components = static_cast<std::size_t>(n_components);
  made.config.max_iter = static_cast<std::size_t>(max_iter);
  made.config.random_state = random_state;
  // Both priors are left unset explicitly, which leaves their values to the library.
  made.config.doc_topic_prior = std::nullopt;
  made.config.topic_word_prior = std::nullopt;
  made.config.learning_decay = 0.7;
  made.config.learning_method = dec::LdaLearningMethod::Batch;
  return made;
}

// The factor matrix of the training rows is not part of the kept model.
void drop_training_factors(dec::FittedPCA&) {}
// Empty overloads let learn call the same name for all four models. A new decomposition needs an
// overload too, or learn will not compile for it.
void drop_training_factors(dec::FittedFastICA&) {}
// Putting an empty matrix in place of w keeps the stored model from growing with the number of
// training rows. Since learn does this before handing the model on, transform cannot rely on w.
void drop_training_factors(dec::FittedNMF& fitted) { fitted.w = ::verided::ml::core::Matrix(); }
void drop_training_factors(dec::FittedLatentDirichletAllocation& fitted) {
  fitted.doc_topic = ::verided::ml::core::Matrix();
}

// The return type is worked out from the config's own fit: its result is dereferenced and stripped
// of references, so PyPCA gives PyResult of FittedPCA. Nothing is stored here, which lets
// decomposition_fit and decomposition_fit_transform decide when the object changes.
template <class Object>
auto learn(const Object& self, const F64Array<2>& x) -> PyResult<std::decay_t<decltype(*self.config.fit(matrix_view(x)))>> {
  // The lambda captures by reference, which is sound because self and x outlive this call.
  auto learned = interruptible_fit([&] { return self.config.fit(matrix_view(x)); });
  if (!learned) return std::unexpected(learned.error());
  // Must come after the error check, because dereferencing a failed result would be undefined.
  drop_training_factors(*learned);
  return std::move(*learned);
}

// A failed fit returns before store, so a model from an earlier fit stays in place. The object is
// taken as const; the fitted state is changed through its own store call.
template <class Object>
PyResult<void> decomposition_fit(const Object& self, const F64Array<2>& x) {
  auto learned = learn(self, x);
  if (!learned) return std::unexpected(learned.error());
  // Storing can fail too, and its result goes straight back to the caller.
  return self.fitted.store(std::move(*learned));
}

// The model is a separate argument and is not read from self.fitted, so the same code serves a
// stored model and one that has just been learnt. self is needed for its config type, whose static
// transform does the work.
template <class Object, class Fitted>
PyResult<F64Matrix> transform_with(const Object& self, const Fitted& fitted, const F64Array<2>& x) {
  auto mapped = decltype(self.config)::transform(fitted, matrix_view(x));
  // The library reports its own error type, which is turned into a Python error here.
  if (!mapped) return std::unexpected(ml_error_to_pyerr(mapped.error()));
  return matrix_result(std::move(*mapped));
}

// Runs the transform inside apply, on the stored model. Without one, the error is made by
// not_fitted with the class name.
template <class Object>
PyResult<F64Matrix> decomposition_transform(const Object& self, const F64Array<2>& x) {
  return self.fitted.apply([&](const auto& fitted) { return transform_with(self, fitted, x); }, not_fitted,
                           Names<Object>::kName);
}

// The new model is stored only once its own transform of `x` has succeeded.
template <class Object>
PyResult<F64Matrix> decomposition_fit_transform(const Object& self, const F64Array<2>& x) {
  auto learned = learn(self, x);
  if (!learned) return std::unexpected(learned.error());
  // Has to come before the store below, which moves the model away. If this transform fails, the
  // object keeps whatever it held before the call.
  auto mapped = transform_with(self, *learned, x);
  if (!mapped) return std::unexpected(mapped.error());
  // If storing fails, the mapped rows are dropped and the error is returned, so a caller does not
  // get output from a model that was not kept.
  if (auto stored = self.fitted.store(std::move(*learned)); !stored) return std::unexpected(stored.error());
  return mapped;
}

// The overload is picked by config type. The dictionary holds just what the constructor accepts,
// so fixed fields such as svd_solver are left out; adding one would produce a keyword that
// make_pca does not take.
PyResult<PyRef> keywords_of(const dec::PCA& c) {
  return keyword_dict(keyword("n_components", c.n_components), keyword("random_state", c.random_state));
}
PyResult<PyRef> keywords_of(const dec::FastICA& c) {
  return keyword_dict(keyword("n_components", c.n_components), keyword("max_iter", c.max_iter),
                      keyword("tol", c.tol), keyword("random_state", c.random_state));
}
PyResult<PyRef> keywords_of(const dec::NMF& c) {
  return keyword_dict(keyword("n_components", c.n_components), keyword("max_iter", c.max_iter),
                      keyword("tol", c.tol), keyword("random_state", c.random_state));
}
// There is no tol entry, matching make_lda.
PyResult<PyRef> keywords_of(const dec::LatentDirichletAllocation& c) {
  return keyword_dict(keyword("n_components", c.n_components), keyword("max_iter", c.max_iter),
                      keyword("random_state", c.random_state));
}

// Reads the config and not the fitted state, so it works before a fit. Both get_params and
// __sklearn_clone__ are built on it.
template <class Object>
PyResult<PyRef> decomposition_params(const Object& self) {
  return keywords_of(self.config);
}

// Serves as the components_ getter of PCA, NMF and LatentDirichletAllocation; FastICA does not
// register it. Getters report a missing model through not_fitted_yet, whereas the methods use
// not_fitted.
template <class Object>
PyResult<F64Matrix> decomposition_components(const Object& self) {
  return self.fitted.apply([](const auto& f) -> PyResult<F64Matrix> { return matrix_copy(f.components); },
                           not_fitted_yet, Names<Object>::kName);
}

// A new PCA with the default arguments prints as PCA(n_components=2, unfitted), and a fitted
// FastICA as FastICA(fitted). Asking for the state can itself fail, and that error is passed on.
template <class Object>
PyResult<std::string> decomposition_repr(const Object& self) {
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  const char* state = *fitted ? "fitted" : "unfitted";
  // FastICA's n_components may be empty, so it is left out of the text. With if constexpr the
  // other branch is not compiled for this type, so the optional needs no formatter.
  if constexpr (std::is_same_v<Object, PyFastICA>) {
    return fmt::format("FastICA({})", state);
  } else {
    return fmt::format("{}(n_components={}, {})", Names<Object>::kName, self.config.n_components, state);
  }
}

// x · components + mean: the rows of the reduced space back in the feature space.
PyResult<F64Matrix> pca_inverse_transform(const PyPCA& self, const F64Array<2>& x) {
  return self.fitted.apply(
      [&](const dec::FittedPCA& f) -> PyResult<F64Matrix> {
        // components has one row per kept axis and one column per original feature, so k is the
        // width expected of x and features is the width of the result.
        const std::size_t k = f.components.rows(), features = f.components.cols();
        // Checked before any indexing: a narrower x would be read past its columns in the inner
        // loop, and a wider one would have columns silently ignored. With two components and a
        // three-column x, the error carries "2 features" and "3 features".
        if (x.shape(1) != k) {
          return std::unexpected(ml_error_to_pyerr(lib::MlError::shape_mismatch(
              fmt::format("{} features", k), fmt::format("{} features", x.shape(1)))));
        }
        const lib::MatrixView in = matrix_view(x);
        // The result is one flat block stored row by row. An x with no rows skips the loop and
        // gives an empty result that still has the right number of columns.
        F64Matrix out{std::vector<double>(in.rows * features), in.rows, features};
        for (std::size_t r = 0; r < in.rows; ++r) {
          for (std::size_t c = 0; c < features; ++c) {
            // Starting from the mean undoes the centring. With mean (10, 20, 30), components (1,
            // 0, 0) and (0, 1, 0), and the reduced row (2, -1), the sums are 10+2, 20-1 and 30,
            // giving (12, 19, 30).
            double sum = f.mean[c];
            for (std::size_t j = 0; j < k; ++j) sum += in(r, j) * f.components(j, c);
            // With three features, the value for row 1, column 2 goes to index 1*3+2 = 5.
            out.values[r * features + c] = sum;
          }
        }
        return out;
      },
      not_fitted, "PCA");
}

// The lambda gets the model as const, so the result is built from the stored variances without
// moving them out, and the getter can be read repeatedly.
PyResult<F64Vector> pca_explained_variance(const PyPCA& self) {
  return self.fitted.apply([](const dec::FittedPCA& f) -> PyResult<F64Vector> { return F64Vector{f.explained_variance}; },
                           not_fitted_yet, "PCA");
}
PyResult<F64Vector> pca_explained_variance_ratio(const PyPCA& self) {
  return self.fitted.apply(
      [](const dec::FittedPCA& f) -> PyResult<F64Vector> { return F64Vector{f.explained_variance_ratio}; },
      not_fitted_yet, "PCA");
}

// Builds what the four classes have in common: fit, transform, fit_transform, get_params, cloning
// and the repr. Constructors, signatures and getters differ by class, so each define() adds them
// to the returned definition.
template <class Object>
ClassDef<Object> decomposition_class(const char* doc, const char* fit_doc,
                                     const char* transform_doc, const char* fit_transform_doc) {
  // Static so that the pointer from c_str() stays valid after this function returns; a plain local
  // string would leave ClassDef with a dangling name. Each Object has its own instantiation and so
  // its own string, for example "verided.ml.PCA".
  static const std::string qualified = fmt::format("verided.ml.{}", Names<Object>::kName);
  // The template keyword is required before each member call because the type depends on Object;
  // without it the angle brackets would be parsed as comparisons.
  return ClassDef<Object>(qualified.c_str(), doc)
      .template method<&decomposition_fit<Object>>("fit", fit_doc, {"x"})
      .template method<&decomposition_transform<Object>>("transform", transform_doc, {"x"})
      .template method<&decomposition_fit_transform<Object>>("fit_transform", fit_transform_doc, {"x"})
      .template method<&ml::form::reported_params<&decomposition_params<Object>>>(
          "get_params", "", {arg("deep", true)})
      .template method<&ml::form::fresh_clone<&decomposition_params<Object>>>(
          "__sklearn_clone__", "", {})
      .template repr<&decomposition_repr<Object>>();
}

// The solver choice described here belongs to PcaSvdSolver::Auto, which make_pca sets; fixing
// another solver there would make this text wrong.
constexpr const char kPcaDoc[] =
    "Principal Component Analysis.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of components to keep.\n"
    "    random_state: Seed of the randomised solver, which the fit picks for data with more\n"
    "        than 500 rows or columns keeping fewer than 0.8 of the smaller dimension's axes,\n"
    "        as scikit-learn's svd_solver='auto' does. None starts it from seed 0, so every\n"
    "        fit of the same rows gives the same axes (scikit-learn then draws from numpy's\n"
    "        global generator).";
constexpr const char kFastIcaDoc[] =
    "FastICA \u2014 Independent Component Analysis.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of components (None = all).\n"
    "    max_iter: Maximum iterations (default 200).\n"
    "    tol: Convergence tolerance (default 1e-4).\n"
    "    random_state: Random seed (None = non-deterministic).";
// The remark on fit_transform follows from the code above: learn empties w, and the returned
// matrix comes from transform_with.
constexpr const char kNmfDoc[] =
    "Non-negative Matrix Factorization.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of components.\n"
    "    max_iter: Maximum iterations (default 200).\n"
    "    tol: Convergence tolerance (default 1e-4).\n"
    "    random_state: Random seed.\n"
    "\n"
    "The factors start at random and follow the multiplicative updates of the squared\n"
    "Frobenius loss; the fit stops once one iteration changes the error by less than tol\n"
    "relatively. scikit-learn starts from NNDSVDa and runs coordinate descent, so beyond two\n"
    "components its error is often much lower (iris, 3 components: about 3.2 against 1.9).\n"
    "Pass tol=0 with a larger max_iter to go on to a lower error. fit_transform returns what\n"
    "transform gives (100 updates from a flat start with the components fixed), not the\n"
    "factor the fit ended with.";
constexpr const char kLdaDoc[] =
    "Latent Dirichlet Allocation (topic modeling).\n"
    "\n"
    "Args:\n"
    "    n_components: Number of topics (default 10).\n"
    "    max_iter: Maximum EM iterations (default 10).\n"
    "    random_state: Random seed.\n"
    "\n"
    "Against scikit-learn's LatentDirichletAllocation: fit alternates two normalised steps\n"
    "(doc-topic D = rows of X.T' + alpha, topic-word T = rows of D'.X + eta), not\n"
    "variational Bayes. On the same data it fits X about as well (the per-word\n"
    "cross-entropy of X under D.T), but the topics, and so transform(), differ.";

}  // namespace matrix_decomposition_classes
}  // namespace ml

ClassDef<ml::PyPCA> PyClass<ml::PyPCA>::define() {
  using namespace ml::matrix_decomposition_classes;  // NOLINT: scoped to this definition
  // PCA is the one class here with an inverse and with variance getters, since those functions
  // read the mean and the variances of FittedPCA. The arg() list follows make_pca's parameter
  // order.
  return decomposition_class<ml::PyPCA>(kPcaDoc, "Fit PCA on data (unsupervised).",
                                        "Transform data to reduced dimensionality.", "Fit and transform in one step.")
      .constructor<&make_pca>({arg("n_components", 2), arg("random_state", none)})
      .text_signature("PCA(n_components=2, random_state=None)")
      .method<&pca_inverse_transform>("inverse_transform", "Reconstruct data from reduced representation.", {"x"})
      .getter<&decomposition_components<ml::PyPCA>>("components_", "Principal components (n_components x n_features).")
      .getter<&pca_explained_variance>("explained_variance_", "Explained variance per component.")
      .getter<&pca_explained_variance_ratio>("explained_variance_ratio_", "Explained variance ratio per component.");
}
ClassDef<ml::PyFastICA> PyClass<ml::PyFastICA>::define() {
  using namespace ml::matrix_decomposition_classes;  // NOLINT: scoped to this definition
  // The default none for n_components arrives as an empty optional and skips the assignment in
  // make_fast_ica.
  return decomposition_class<ml::PyFastICA>(kFastIcaDoc, "", "", "")
      .constructor<&make_fast_ica>(
          {arg("n_components", none), arg("max_iter", 200), arg("tol", 1e-4), arg("random_state", none)})
      .text_signature("FastICA(n_components=None, max_iter=200, tol=1e-4, random_state=None)");
}
ClassDef<ml::PyNMF> PyClass<ml::PyNMF>::define() {
  using namespace ml::matrix_decomposition_classes;  // NOLINT: scoped to this definition
  // The four defaults appear both in arg() and in the signature string, and the arg() values are
  // the ones passed to make_nmf.
  return decomposition_class<ml::PyNMF>(kNmfDoc, "", "", "")
      .constructor<&make_nmf>({arg("n_components", 2), arg("max_iter", 200), arg("tol", 1e-4), arg("random_state", none)})
      .text_signature("NMF(n_components=2, max_iter=200, tol=1e-4, random_state=None)")
      .getter<&decomposition_components<ml::PyNMF>>("components_");
}
ClassDef<ml::PyLatentDirichletAllocation> PyClass<ml::PyLatentDirichletAllocation>::define() {
  using namespace ml::matrix_decomposition_classes;  // NOLINT: scoped to this definition
  // The first argument is the number of topics and the second the iteration limit. Both default to
  // 10, so a swap in the list would go unnoticed until a caller passed differing values by
  // position.
  return decomposition_class<ml::PyLatentDirichletAllocation>(kLdaDoc, "", "", "")
      .constructor<&make_lda>({arg("n_components", 10), arg("max_iter", 10), arg("random_state", none)})
      .text_signature("LatentDirichletAllocation(n_components=10, max_iter=10, random_state=None)")
      .getter<&decomposition_components<ml::PyLatentDirichletAllocation>>("components_");
}

}  // namespace verided::py
