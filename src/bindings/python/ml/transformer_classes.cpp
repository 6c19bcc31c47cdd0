/*
 * Exposes five matrix transformers to Python through one set of templates for fit, transform,
 * fit_transform, get_params and repr. What differs between classes is picked by overload on the
 * configuration or fitted type: library_fit, library_transform and keywords_of. A make function
 * fills the configuration at construction; fit computes a model from it and store puts that model
 * behind the object's lock, where transform and repr look for it. Transform therefore needs an
 * earlier successful fit, while get_params works at any time.
 */
#include "bindings/python/ml/transformer_classes.hpp"

#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "bindings/python/frame/count_arg.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace verided::py {

namespace ml {
namespace {

namespace misc = ::verided::ml::misc;
using lib::Matrix;

// The library calls of each class, in one overload set.
auto library_fit(const dec::KernelPCA& c, lib::MatrixView x) { return c.fit(x); }
auto library_fit(const dec::SparsePCA& c, lib::MatrixView x) { return c.fit(x); }
auto library_fit(const dec::RBFSampler& c, lib::MatrixView x) { return c.fit(x); }
auto library_fit(const dec::Nystroem& c, lib::MatrixView x) { return c.fit(x); }
// The RBM is fitted by a free function, the others by a member of their configuration. The
// overloads hide this, so the templates can call library_fit for each class alike.
auto library_fit(const misc::BernoulliRbmConfig& c, lib::MatrixView x) { return misc::fit_bernoulli_rbm(c, x); }

// The decomposition classes transform through a static function that takes the fitted model, so no
// configuration is needed here; the RBM's model has a member for it.
auto library_transform(const dec::FittedKernelPCA& f, lib::MatrixView x) { return dec::KernelPCA::transform(f, x); }
auto library_transform(const dec::FittedSparsePCA& f, lib::MatrixView x) { return dec::SparsePCA::transform(f, x); }
auto library_transform(const dec::FittedRBFSampler& f, lib::MatrixView x) { return dec::RBFSampler::transform(f, x); }
auto library_transform(const dec::FittedNystroem& f, lib::MatrixView x) { return dec::Nystroem::transform(f, x); }
auto library_transform(const misc::FittedBernoulliRBM& f, lib::MatrixView x) { return f.transform(x); }

// Read in both directions: make_kernel_pca looks up the value for a name, keywords_of the name for
// a value. A kernel added here must also be added to the error message in make_kernel_pca, which
// spells the names out.
constexpr std::pair<std::string_view, dec::KernelPcaKernel> kKernelPcaKernels[]{
    {"linear", dec::KernelPcaKernel::Linear}, {"rbf", dec::KernelPcaKernel::Rbf},
    {"poly", dec::KernelPcaKernel::Poly},     {"sigmoid", dec::KernelPcaKernel::Sigmoid},
    {"cosine", dec::KernelPcaKernel::Cosine},
};

// get_params: each class's constructor keywords.
PyResult<PyRef> keywords_of(const dec::KernelPCA& c) {
  // The kernel goes back to its string, the form the constructor takes. The degree and coef0 that
  // make_kernel_pca fixes are left out, as they are not constructor keywords.
  return keyword_dict(keyword("n_components", c.n_components), keyword("kernel", option_name(kKernelPcaKernels, c.kernel)),
                      keyword("gamma", c.gamma));
}
PyResult<PyRef> keywords_of(const dec::SparsePCA& c) {
  // The tolerance is missing because the constructor does not accept it.
  return keyword_dict(keyword("n_components", c.n_components), keyword("alpha", c.alpha),
                      keyword("max_iter", c.max_iter), keyword("random_state", c.random_state));
}
PyResult<PyRef> keywords_of(const dec::RBFSampler& c) {
  return keyword_dict(keyword("gamma", c.gamma), keyword("n_components", c.n_components),
                      keyword("random_state", c.random_state));
}
PyResult<PyRef> keywords_of(const dec::Nystroem& c) {
  return keyword_dict(keyword("n_components", c.n_components), keyword("random_state", c.random_state));
}
PyResult<PyRef> keywords_of(const misc::BernoulliRbmConfig& c) {
  // The three counts are reported as stored, that is after the clamp to the signed range in
  // make_bernoulli_rbm.
  return keyword_dict(keyword("n_components", c.n_components), keyword("learning_rate", c.learning_rate),
                      keyword("batch_size", c.batch_size), keyword("n_iter", c.n_iter),
                      keyword("random_state", c.random_state));
}

// Results move over; a fitted model's own matrices are copied, since the model keeps them.
F64Matrix to_result(Matrix&& m) { return matrix_result(std::move(m)); }

// The last step of both fit and fit_transform. A model that fails the finite check is turned away
// before the lock is taken, so an earlier model stays in use.
template <class Spec>
PyResult<void> store(const TransformerObject<Spec>& self, typename Spec::Fitted model) {
  if (auto finite = ::verided::ml::core::check_record_finite(model); !finite)
    return std::unexpected(ml_error_to_pyerr(finite.error()));
  // Replaces an earlier model, if there is one. This works on a const self because the mutex is
  // reached through a unique_ptr, which does not pass its constness on.
  auto stored = self.fitted->with([&](std::optional<typename Spec::Fitted>& slot) { slot = std::move(model); });
  if (!stored) return std::unexpected(runtime_error(kPoisoned));
  return {};
}

// The library fit runs without the lock; the lock is taken only to swap the model in.
template <class Spec>
PyResult<void> fit(const TransformerObject<Spec>& self, const F64Array<2>& x) {
  // Works on a local model, so a refused fit never touches the slot. If two fits of one object
  // overlap, the model stored last remains.
  auto model = library_fit(self.config, matrix_view(x));
  if (!model) return std::unexpected(ml_error_to_pyerr(model.error()));
  return store(self, std::move(*model));
}

// Stores the model only once the output exists, so an error in either library call leaves the
// object as it was.
template <class Spec>
PyResult<F64Matrix> fit_transform(const TransformerObject<Spec>& self, const F64Array<2>& x) {
  // Decided at compile time: the branch not taken is never instantiated, so the other
  // configurations need no fit_transform member returning a model and a matrix.
  if constexpr (std::is_same_v<Spec, KernelPcaSpec>) {
    // The fit computes the training projection itself.
    auto both = self.config.fit_transform(matrix_view(x));
    if (!both) return std::unexpected(ml_error_to_pyerr(both.error()));
    // The pair holds the model first and the projection second. They are moved out separately, the
    // projection into the result and the model into the slot.
    F64Matrix result = to_result(std::move(both->second));
    if (auto stored = store(self, std::move(both->first)); !stored) return std::unexpected(stored.error());
    return result;
  } else {
    auto model = library_fit(self.config, matrix_view(x));
    if (!model) return std::unexpected(ml_error_to_pyerr(model.error()));
    // Uses the local model and not the slot, so no lock is held and an overlapping fit cannot swap
    // in a different model between the two steps.
    auto out = library_transform(*model, matrix_view(x));
    if (!out) return std::unexpected(ml_error_to_pyerr(out.error()));
    // Has to follow the transform, because the move leaves the local model unusable. If storing
    // fails, the computed output is dropped and the error returned.
    if (auto stored = store(self, std::move(*model)); !stored) return std::unexpected(stored.error());
    return to_result(std::move(*out));
  }
}

template <class Spec>
PyResult<F64Matrix> transform(const TransformerObject<Spec>& self, const F64Array<2>& x) {
  // The library call runs inside the lock, so a refit cannot replace the model halfway through.
  // The price is that transforms of the same object wait for each other.
  auto done = self.fitted->with([&](std::optional<typename Spec::Fitted>& slot) -> PyResult<F64Matrix> {
    if (!slot) return std::unexpected(not_fitted(Spec::kName));
    auto out = library_transform(*slot, matrix_view(x));
    if (!out) return std::unexpected(ml_error_to_pyerr(out.error()));
    return to_result(std::move(*out));
  });
  // Two results are nested: the outer one fails when the lock is poisoned, the inner one when the
  // object is unfitted or the library refuses the input. Only the inner one is handed to the
  // caller.
  if (!done) return std::unexpected(runtime_error(kPoisoned));
  return std::move(*done);
}

// Reads the configuration alone, so it takes no lock and gives the same answer before and after a
// fit.
template <class Spec>
PyResult<PyRef> get_params(const TransformerObject<Spec>& self) {
  return keywords_of(self.config);
}

template <class Spec>
PyResult<std::string> repr(const TransformerObject<Spec>& self) {
  // Even this short look takes the lock, so repr waits for a transform in progress and raises an
  // error on a poisoned lock. A new KernelPCA with the default settings prints as
  // KernelPCA(n_components=2, unfitted).
  auto fitted = self.fitted->with([](std::optional<typename Spec::Fitted>& slot) { return slot.has_value(); });
  if (!fitted) return std::unexpected(runtime_error(kPoisoned));
  return fmt::format("{}(n_components={}, {})", Spec::kName, self.config.n_components,
                     *fitted ? "fitted" : "unfitted");
}

// Backs the components_ attribute. The copy is made while the lock is held, so a later fit cannot
// change an array that Python already has.
PyResult<F64Matrix> sparse_components(const PySparsePCA& self) {
  auto done = self.fitted->with([](std::optional<dec::FittedSparsePCA>& slot) -> PyResult<F64Matrix> {
    if (!slot) return std::unexpected(runtime_error("SparsePCA is not fitted yet"));
    return matrix_copy(slot->components);
  });
  if (!done) return std::unexpected(runtime_error(kPoisoned));
  return std::move(*done);
}

// Builds the method table common to the five classes. Both get_params and __sklearn_clone__ are
// built on the get_params template, so a constructor keyword that keywords_of omits is unknown to
// both.
template <class Spec, auto Make>
ClassDef<TransformerObject<Spec>> transformer_class(const char* doc, const char* signature, std::vector<Param> params) {
  using Object = TransformerObject<Spec>;
  // Static because only a raw pointer to the characters is passed on, and it must outlive this
  // call. Each instantiation has its own string, such as verided.ml.KernelPCA.
  static const std::string qualified = fmt::format("verided.ml.{}", Spec::kName);
  return ClassDef<Object>(qualified.c_str(), doc)
      .template constructor<Make>(std::move(params))
      .text_signature(signature)
      .template method<&fit<Spec>>("fit", "", {"x"})
      .template method<&transform<Spec>>("transform", "", {"x"})
      .template method<&fit_transform<Spec>>("fit_transform", "", {"x"})
      .template method<&ml::form::reported_params<&get_params<Spec>>>(
          "get_params", "", {arg("deep", true)})
      .template method<&ml::form::fresh_clone<&get_params<Spec>>>("__sklearn_clone__", "", {})
      .template repr<&repr<Spec>>();
}

// For the decomposition configurations, whose counts are unsigned; the RBM's go through
// signed_count. The cast keeps the full value where size_t has 64 bits.
std::size_t count(std::uint64_t n) { return static_cast<std::size_t>(n); }
// Limits the value before the cast, so 2^63 turns into 2^63 - 1 and not into a negative count.
std::int64_t signed_count(std::uint64_t n) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
}

// The only make function here that can fail, hence the PyResult: the kernel name is checked at
// construction and does not wait for the fit.
PyResult<PyKernelPCA> make_kernel_pca(CountArg<std::uint64_t> n_components, std::string kernel, double gamma) {
  // The match is exact and case-sensitive: "rbf" is found, "RBF" ends in the ValueError below.
  const auto* found = std::find_if(std::begin(kKernelPcaKernels), std::end(kKernelPcaKernels),
                                   [&](const auto& entry) { return kernel == entry.first; });
  if (found == std::end(kKernelPcaKernels))
    return std::unexpected(value_error(
        fmt::format("Unknown kernel: '{}'. Use 'rbf', 'linear', 'poly', 'sigmoid', or 'cosine'.", kernel)));
  PyKernelPCA made;
  made.config.n_components = count(n_components);
  made.config.kernel = found->second;
  made.config.gamma = gamma;
  // The degree and coef0 of the kernel are fixed, since the constructor offers no keywords for
  // them; gamma is passed on unchecked, its default 0.0 included.
  made.config.degree = 3;
  made.config.coef0 = 1.0;
  return made;
}

PySparsePCA make_sparse_pca(CountArg<std::uint64_t> n_components, double alpha, CountArg<std::uint64_t> max_iter,
                            std::optional<CountArg<std::uint64_t>> random_state) {
  PySparsePCA made;
  made.config.n_components = count(n_components);
  made.config.alpha = alpha;
  made.config.max_iter = count(max_iter);
  // A fixed tolerance, so max_iter is the only stopping control a caller can set.
  made.config.tol = 1e-8;
  made.config.random_state = random_state;
  return made;
}

// Here gamma comes before n_components, unlike in the other make functions. The order matches the
// keyword list in define and so decides what positional arguments mean.
PyRBFSampler make_rbf_sampler(double gamma, CountArg<std::uint64_t> n_components, std::optional<CountArg<std::uint64_t>> random_state) {
  PyRBFSampler made;
  made.config.gamma = gamma;
  made.config.n_components = count(n_components);
  made.config.random_state = random_state;
  return made;
}

// Sets the two fields that have keywords; whatever else the configuration holds keeps its library
// default.
PyNystroem make_nystroem(CountArg<std::uint64_t> n_components, std::optional<CountArg<std::uint64_t>> random_state) {
  PyNystroem made;
  made.config.n_components = count(n_components);
  made.config.random_state = random_state;
  return made;
}

PyBernoulliRBM make_bernoulli_rbm(CountArg<std::uint64_t> n_components, double learning_rate, CountArg<std::uint64_t> batch_size,
                                  CountArg<std::uint64_t> n_iter, std::optional<CountArg<std::uint64_t>> random_state) {
  PyBernoulliRBM made;
  // The three counts are clamped to the signed range, because this configuration's count fields
  // are filled from signed values.
  made.config.n_components = signed_count(n_components);
  made.config.learning_rate = learning_rate;
  made.config.batch_size = signed_count(batch_size);
  made.config.n_iter = signed_count(n_iter);
  made.config.random_state = random_state;
  return made;
}

// This text and the signature string only describe the defaults; the argument lists in the define
// functions set them. Keep the three in step when a default changes.
constexpr const char kKernelPcaDoc[] =
    "Kernel PCA \u2014 nonlinear dimensionality reduction via the kernel trick.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of components to keep.\n"
    "    kernel: Kernel type: \"rbf\", \"linear\", \"poly\", \"sigmoid\", \"cosine\".\n"
    "    gamma: Kernel parameter (default 0.0 = automatic for RBF, poly and sigmoid).";
// The closing paragraph tells Python users how results differ from scikit-learn's, so it has to be
// revisited whenever the library's fit or the transform penalty changes.
constexpr const char kSparsePcaDoc[] =
    "Sparse PCA \u2014 PCA with L1-regularized components.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of components (default 2).\n"
    "    alpha: Sparsity penalty (default 1.0).\n"
    "    max_iter: Maximum iterations (default 1000).\n"
    "    random_state: Random seed.\n"
    "\n"
    "Against scikit-learn's SparsePCA: the L1 penalty falls on the codes, not on the\n"
    "components: the fit is DictionaryLearning's (lasso codes of the centred rows against\n"
    "unit-norm atoms), and transform codes with a fixed penalty of 1.0. Its fit therefore\n"
    "matches scikit-learn's DictionaryLearning, not its SparsePCA, whose components are\n"
    "the sparse factor.";
constexpr const char kRbfSamplerDoc[] =
    "Random Fourier features for approximating the RBF kernel.\n"
    "\n"
    "Args:\n"
    "    gamma: Kernel bandwidth (default 1.0).\n"
    "    n_components: Number of random features (default 100).\n"
    "    random_state: Random seed.";
constexpr const char kNystroemDoc[] =
    "Nystroem kernel approximation.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of components (default 100).\n"
    "    random_state: Random seed.";
// The advice on n_iter depends on the training method described with it; a change to the library's
// training makes both out of date.
constexpr const char kBernoulliRbmDoc[] =
    "Bernoulli Restricted Boltzmann Machine.\n"
    "\n"
    "Args:\n"
    "    n_components: Number of hidden units (default 256).\n"
    "    learning_rate: Learning rate (default 0.1).\n"
    "    batch_size: Mini-batch size (default 10).\n"
    "    n_iter: Training epochs (default 10).\n"
    "    random_state: Random seed (None = non-deterministic).\n"
    "\n"
    "Against scikit-learn's BernoulliRBM: trained by one-step contrastive divergence from\n"
    "each batch, not persistent contrastive divergence, so its features take more epochs to\n"
    "become useful (on wine, features after 10 epochs classify worse than scikit-learn's,\n"
    "after 50 better): raise n_iter.";

}  // namespace
}  // namespace ml

ClassDef<ml::PyKernelPCA> PyClass<ml::PyKernelPCA>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  // The argument list follows the parameter order of make_kernel_pca, and the signature string
  // repeats it for display.
  return transformer_class<KernelPcaSpec, &make_kernel_pca>(
      kKernelPcaDoc, "KernelPCA(n_components=2, kernel=\"rbf\", gamma=0.0)",
      {arg("n_components", 2), arg("kernel", "rbf"), arg("gamma", 0.0)});
}
ClassDef<ml::PySparsePCA> PyClass<ml::PySparsePCA>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  // The shared table comes first and the getter is chained onto it, since components_ is the one
  // fitted attribute exposed here and belongs to this class alone.
  return transformer_class<SparsePcaSpec, &make_sparse_pca>(
             kSparsePcaDoc, "SparsePCA(n_components=2, alpha=1.0, max_iter=1000, random_state=None)",
             {arg("n_components", 2), arg("alpha", 1.0), arg("max_iter", 1000), arg("random_state", none)})
      .getter<&sparse_components>("components_");
}
ClassDef<ml::PyRBFSampler> PyClass<ml::PyRBFSampler>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  // The argument list starts with gamma, so RBFSampler(0.5) sets the kernel parameter and not the
  // number of components.
  return transformer_class<RbfSamplerSpec, &make_rbf_sampler>(
      kRbfSamplerDoc, "RBFSampler(gamma=1.0, n_components=100, random_state=None)",
      {arg("gamma", 1.0), arg("n_components", 100), arg("random_state", none)});
}
ClassDef<ml::PyNystroem> PyClass<ml::PyNystroem>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  return transformer_class<NystroemSpec, &make_nystroem>(kNystroemDoc, "Nystroem(n_components=100, random_state=None)",
                                                         {arg("n_components", 100), arg("random_state", none)});
}
ClassDef<ml::PyBernoulliRBM> PyClass<ml::PyBernoulliRBM>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  // Five arguments in the order of make_bernoulli_rbm. Several are plain counts, so swapping two
  // of them, say batch_size and n_iter, would still compile and quietly exchange their meaning.
  return transformer_class<BernoulliRbmSpec, &make_bernoulli_rbm>(
      kBernoulliRbmDoc,
      "BernoulliRBM(n_components=256, learning_rate=0.1, batch_size=10, n_iter=10, random_state=None)",
      {arg("n_components", 256), arg("learning_rate", 0.1), arg("batch_size", 10), arg("n_iter", 10),
       arg("random_state", none)});
}

}  // namespace verided::py
