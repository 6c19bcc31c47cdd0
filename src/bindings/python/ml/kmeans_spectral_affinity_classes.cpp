/*
 * Exposes three clustering algorithms to Python, each as a configuration set by its make function
 * plus a slot for the last fitted record. Mini-batch k-means and spectral clustering share the
 * templates fit_into and fit_predict_into, which run the library fit and then store the result.
 * Affinity propagation has its own path, because a warning about an unconverged run has to be
 * raised between those two steps. The getters read the slot and report an error until a fit has
 * succeeded. Only mini-batch k-means offers predict for new rows; the other two give labels for
 * the rows they were fitted on.
 */
#include "bindings/python/ml/kmeans_spectral_affinity_classes.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/estimator_form.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {

// The base is given as the address of PyExc_UserWarning, not its value: the address is a constant
// that constinit can accept, while the pointer stored there is known only at run time.
constinit const ExceptionType kConvergenceWarning{
    "verided.ml.ConvergenceWarning",
    "Warned when an iterative fit stops at its iteration limit without converging.\n"
    "\n"
    "The fit still completes and its result is kept, but it may be degenerate. Raise\n"
    "`max_iter`, or turn the warning into an error with the standard warnings filter.",
    &PyExc_UserWarning};

namespace kmeans_spectral_affinity_ops {

namespace cluster = ::verided::ml::cluster;
using form::iteration_limit;

// A template because the fitted records need not share one label type. The cast keeps the sign, so
// the -1 that affinity propagation gives when it has no exemplars arrives as -1.0.
template <class Label>
F64Vector labels_as_floats(const std::vector<Label>& labels) {
  F64Vector out;
  out.values.reserve(labels.size());
  for (Label label : labels) out.values.push_back(static_cast<double>(label));
  return out;
}

// The library fit outside the lock; a success replaces the fitted record.
template <class Config>
PyResult<void> fit_into(const Config& config, const FittedSlot<typename Config::Fitted>& slot, const F64Array<2>& x) {
  // The configuration is only read here, and the slot is not touched until the fit has returned.
  // An error or an interruption therefore leaves the previous record available.
  auto learned = interruptible_fit([&] { return config.fit(matrix_view(x)); });
  if (!learned) return std::unexpected(learned.error());
  return slot.store(std::move(*learned));
}

// As fit_into, returning the labels of this fit.
template <class Config>
PyResult<F64Vector> fit_predict_into(const Config& config, const FittedSlot<typename Config::Fitted>& slot,
                                     const F64Array<2>& x) {
  auto learned = interruptible_fit([&] { return config.fit(matrix_view(x)); });
  if (!learned) return std::unexpected(learned.error());
  // Must come before the store below, which moves the record and its labels away.
  F64Vector labels = labels_as_floats(learned->labels);
  // A failed store is reported as a failure of the whole call, so returned labels always belong to
  // a record the slot has accepted.
  if (auto stored = slot.store(std::move(*learned)); !stored) return std::unexpected(stored.error());
  return labels;
}

// Works for any fitted record with a `labels` member, which is how the three classes share one
// getter. `name` is the class name for the not-fitted error.
template <class Fitted>
PyResult<F64Vector> labels_of(const FittedSlot<Fitted>& slot, std::string_view name) {
  return slot.apply([](const Fitted& f) -> PyResult<F64Vector> { return labels_as_floats(f.labels); },
                    &not_fitted_yet, name);
}

// `head` is the opening of the text without its closing bracket, which is added here.
// "MiniBatchKMeans(n_clusters=8" becomes "MiniBatchKMeans(n_clusters=8, fitted)".
template <class Fitted>
PyResult<std::string> named_repr(const FittedSlot<Fitted>& slot, std::string_view head) {
  auto fitted = slot.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("{}, {})", head, *fitted ? "fitted" : "unfitted");
}

// The shortest decimal that reads back as `value`, never in exponent form ("1" for 1.0).
std::string plain_decimal(double value) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest ones need over 320 characters of leading zeros and digits. 512 bytes hold either,
  // where a typical 32-byte buffer would not.
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  // to_chars reports an error only when the buffer is too small, so this is a fallback that the
  // size above should keep unused.
  if (ec != std::errc{}) return fmt::format("{}", value);
  // to_chars writes no terminating NUL, so the string is built from the two pointers.
  return std::string(buffer, end);
}

// MiniBatchKMeans

PyMiniBatchKMeans make_mini_batch_kmeans(CountArg<std::uint64_t> n_clusters, CountArg<std::uint64_t> batch_size, CountArg<std::uint64_t> max_iter,
                                         std::optional<CountArg<std::uint64_t>> random_state) {
  PyMiniBatchKMeans made;
  // iteration_limit converts all three counts here, not just max_iter. A new count argument should
  // go through it as well, to be treated like the others.
  made.config.n_clusters = iteration_limit(n_clusters);
  made.config.batch_size = iteration_limit(batch_size);
  made.config.max_iter = iteration_limit(max_iter);
  // The tolerance and the number of initialisations are fixed for this class. mini_batch_params
  // does not report them, so they can't be seen or changed from Python.
  made.config.tol = 1e-4;
  made.config.n_init = 3;
  made.config.random_state = random_state;
  return made;
}
PyResult<void> mini_batch_fit(const PyMiniBatchKMeans& self, const F64Array<2>& x) {
  return fit_into(self.config, self.fitted, x);
}
PyResult<F64Vector> mini_batch_fit_predict(const PyMiniBatchKMeans& self, const F64Array<2>& x) {
  return fit_predict_into(self.config, self.fitted, x);
}
PyResult<F64Vector> mini_batch_predict(const PyMiniBatchKMeans& self, const F64Array<2>& x) {
  return self.fitted.apply(
      [&](const cluster::FittedKMeans& f) -> PyResult<F64Vector> {
        // Checks the column count before any distance is computed. A mismatch comes back as a
        // library error, which is converted to a Python exception here.
        if (auto ok = f.check_width(matrix_view(x)); !ok) return std::unexpected(ml_error_to_pyerr(ok.error()));
        return labels_as_floats(f.predict(matrix_view(x)));
      },
      &not_fitted, "MiniBatchKMeans");
}
PyResult<F64Vector> mini_batch_labels(const PyMiniBatchKMeans& self) { return labels_of(self.fitted, "MiniBatchKMeans"); }
PyResult<F64Matrix> mini_batch_centers(const PyMiniBatchKMeans& self) {
  // The caller gets a copy of the centres, so a later fit that replaces the record does not change
  // a matrix already handed out.
  return self.fitted.apply(
      [](const cluster::FittedKMeans& f) -> PyResult<F64Matrix> { return matrix_copy(f.cluster_centers); },
      &not_fitted_yet, "MiniBatchKMeans");
}
PyResult<double> mini_batch_inertia(const PyMiniBatchKMeans& self) {
  return self.fitted.apply([](const cluster::FittedKMeans& f) -> PyResult<double> { return f.inertia; },
                           &not_fitted_yet, "MiniBatchKMeans");
}
// Reports exactly the four constructor keywords. A clone is built from the same dictionary, so
// each key has to be a name the constructor accepts.
PyResult<PyRef> mini_batch_params(const PyMiniBatchKMeans& self) {
  const auto& c = self.config;
  return keyword_dict(keyword("n_clusters", c.n_clusters), keyword("batch_size", c.batch_size),
                      keyword("max_iter", c.max_iter), keyword("random_state", c.random_state));
}
PyResult<std::string> mini_batch_repr(const PyMiniBatchKMeans& self) {
  return named_repr(self.fitted, fmt::format("MiniBatchKMeans(n_clusters={}", self.config.n_clusters));
}

// SpectralClustering

PySpectralClustering make_spectral_clustering(CountArg<std::uint64_t> n_clusters, double gamma,
                                              std::optional<CountArg<std::uint64_t>> random_state) {
  PySpectralClustering made;
  made.config.n_clusters = iteration_limit(n_clusters);
  // Set to a constant because the constructor has no such argument; spectral_params leaves it out
  // for the same reason.
  made.config.n_neighbors = 10;
  made.config.gamma = gamma;
  made.config.random_state = random_state;
  return made;
}
PyResult<void> spectral_fit(const PySpectralClustering& self, const F64Array<2>& x) {
  return fit_into(self.config, self.fitted, x);
}
PyResult<F64Vector> spectral_fit_predict(const PySpectralClustering& self, const F64Array<2>& x) {
  return fit_predict_into(self.config, self.fitted, x);
}
PyResult<F64Vector> spectral_labels(const PySpectralClustering& self) {
  return labels_of(self.fitted, "SpectralClustering");
}
// Covers the three values the caller can choose, so the dictionary can be passed back to the
// constructor as keywords.
PyResult<PyRef> spectral_params(const PySpectralClustering& self) {
  const auto& c = self.config;
  return keyword_dict(keyword("n_clusters", c.n_clusters), keyword("gamma", c.gamma),
                      keyword("random_state", c.random_state));
}
PyResult<std::string> spectral_repr(const PySpectralClustering& self) {
  return named_repr(self.fitted, fmt::format("SpectralClustering(n_clusters={}", self.config.n_clusters));
}

// AffinityPropagation

PyAffinityPropagation make_affinity_propagation(double damping, CountArg<std::uint64_t> max_iter, CountArg<std::uint64_t> convergence_iter,
                                                std::optional<double> preference) {
  PyAffinityPropagation made;
  made.config.damping = damping;
  made.config.max_iter = iteration_limit(max_iter);
  made.config.convergence_iter = iteration_limit(convergence_iter);
  // An absent preference is passed on empty, not replaced by a number, since its default depends
  // on the data: the median of the similarities between distinct samples, known only during the
  // fit.
  made.config.preference = preference;
  return made;
}
// An unconverged run is kept but announced, as the message passing may have stopped on
// an oscillating or empty exemplar set.
PyResult<void> warn_if_unconverged(const cluster::FittedAffinityPropagation& fitted) {
  if (fitted.converged) return {};
  // Chooses the text by what the run left behind. With 3 clusters the model is usable but
  // doubtful; with 0 there are no centres at all, so the second text applies.
  const char* message = fitted.n_clusters > 0
                            ? "Affinity propagation did not converge, this model may return degenerate "
                              "cluster centers and labels."
                            : "Affinity propagation did not converge and this model will not have any "
                              "cluster centers.";
  // A null here means the warning class could not be obtained, and the Python exception already
  // pending is the one to report.
  PyRef category = kConvergenceWarning.get();
  if (!category) return std::unexpected(pending_error());
  // Returns a negative number when the warnings filter turns the warning into an exception, which
  // then has to be passed on. Stack level 1 points the warning at the Python line that called fit.
  // The call needs the interpreter lock, so it is made after the fit has returned and not inside
  // the work.
  if (PyErr_WarnEx(category.get(), message, 1) < 0) return std::unexpected(pending_error());
  return {};
}

PyResult<F64Vector> affinity_fit_predict(const PyAffinityPropagation& self, const F64Array<2>& x) {
  auto learned = interruptible_fit([&] { return self.config.fit(matrix_view(x)); });
  if (!learned) return std::unexpected(learned.error());
  // Warning before storing decides what happens under an "error" filter: the call fails and the
  // slot keeps its earlier record. In the usual case the warning is only shown, and the
  // unconverged result is stored below.
  if (auto warned = warn_if_unconverged(*learned); !warned) return std::unexpected(warned.error());
  F64Vector labels = labels_as_floats(learned->labels);
  if (auto stored = self.fitted.store(std::move(*learned)); !stored) return std::unexpected(stored.error());
  return labels;
}
// Delegates to affinity_fit_predict and discards the labels, so that both entry points warn and
// store in the same order. The cost is one extra vector of labels.
PyResult<void> affinity_fit(const PyAffinityPropagation& self, const F64Array<2>& x) {
  auto labels = affinity_fit_predict(self, x);
  if (!labels) return std::unexpected(labels.error());
  return {};
}
PyResult<F64Vector> affinity_labels(const PyAffinityPropagation& self) {
  return labels_of(self.fitted, "AffinityPropagation");
}
// Takes the parameters from the library configuration's own params(), unlike the other two
// classes, which list them by hand. The names it yields have to match the constructor keywords for
// cloning to work.
PyResult<PyRef> affinity_params(const PyAffinityPropagation& self) { return params_dict(self.config.params()); }
PyResult<std::string> affinity_repr(const PyAffinityPropagation& self) {
  // plain_decimal keeps the number free of an exponent: a damping of 0.5 gives
  // "AffinityPropagation(damping=0.5, unfitted)" before the first fit.
  return named_repr(self.fitted, "AffinityPropagation(damping=" + plain_decimal(self.config.damping));
}

constexpr const char kMiniBatchKMeansDoc[] =
    "Mini-Batch KMeans clustering.\n"
    "\n"
    "Args:\n"
    "    n_clusters: Number of clusters (default 8).\n"
    "    batch_size: Mini-batch size (default 100).\n"
    "    max_iter: Maximum iterations (default 100).\n"
    "    random_state: Random seed (None = non-deterministic).";

constexpr const char kSpectralClusteringDoc[] =
    "Spectral clustering of the rows of a matrix.\n"
    "\n"
    "A Gaussian affinity exp(-gamma * squared distance) joins every pair of samples; the\n"
    "eigenvectors of the n_clusters smallest eigenvalues of the symmetric normalised\n"
    "Laplacian (for more than a few hundred samples, a Lanczos iteration after one Cholesky\n"
    "factorisation rather than the whole spectrum) embed the samples, each embedded row is\n"
    "scaled to unit length, and KMeans (10 runs) labels the rows. Memory grows with the\n"
    "square of the number of samples, time with its cube (the factorisation).\n"
    "\n"
    "Against scikit-learn's SpectralClustering(affinity=\"rbf\", eigen_solver=\"lapack\"):\n"
    "the embedded rows are normalised to unit length, where scikit-learn divides the\n"
    "eigenvectors by the square roots of the degrees; the labels agree on the usual cases.\n"
    "gamma sets how local the affinity is: two interleaved moons of unit size need a gamma\n"
    "of about 20 or more to come apart, in both libraries.";

// This text describes behaviour that code elsewhere depends on: the warning at max_iter is raised
// by warn_if_unconverged, and the -1 labels pass through labels_as_floats. Keep it in step with
// both.
constexpr const char kAffinityPropagationDoc[] =
    "Affinity propagation: exemplars chosen by exchanging messages over the negative\n"
    "squared Euclidean distances; the number of clusters follows from the preference.\n"
    "\n"
    "The run converges once a non-empty set of exemplars has stayed the same for\n"
    "convergence_iter further iterations; an empty set never counts as converged. Each\n"
    "cluster's exemplar is then moved to the member with the largest total similarity to\n"
    "the others, and every sample joins its most similar exemplar. A run that reaches\n"
    "max_iter first warns with ConvergenceWarning and keeps its last exemplars; with none,\n"
    "every label is -1.\n"
    "\n"
    "Against scikit-learn's AffinityPropagation: the default preference is the median of\n"
    "the similarities between distinct samples, where scikit-learn takes the median of the\n"
    "whole matrix with its zero diagonal, a slightly higher value that can give more\n"
    "clusters (pass that median as preference to get its clusters); no random noise is\n"
    "added to the similarities, so there is no random_state; convergence takes one\n"
    "iteration more for the same convergence_iter.";

}  // namespace kmeans_spectral_affinity_ops
}  // namespace ml

ClassDef<ml::PyMiniBatchKMeans> PyClass<ml::PyMiniBatchKMeans>::define() {
  using namespace ml::kmeans_spectral_affinity_ops;  // NOLINT: scoped to this definition
  // Arguments are bound by position to make_mini_batch_kmeans, so batch_size has to stay second.
  // The defaults differ from those of KMeans, with 100 iterations instead of 300, and are repeated
  // in the signature text and the docstring.
  return ClassDef<ml::PyMiniBatchKMeans>("verided.ml.MiniBatchKMeans", kMiniBatchKMeansDoc)
      .constructor<&make_mini_batch_kmeans>(
          {arg("n_clusters", 8), arg("batch_size", 100), arg("max_iter", 100), arg("random_state", none)})
      .text_signature("MiniBatchKMeans(n_clusters=8, batch_size=100, max_iter=100, random_state=None)")
      .method<&mini_batch_fit>("fit", "", {"x"})
      .method<&mini_batch_predict>("predict", "", {"x"})
      .method<&mini_batch_fit_predict>("fit_predict", "", {"x"})
      .getter<&mini_batch_labels>("labels_")
      .getter<&mini_batch_centers>("cluster_centers_")
      .getter<&mini_batch_inertia>("inertia_")
      .method<&ml::form::reported_params<&mini_batch_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&mini_batch_params>>("__sklearn_clone__", "", {})
      .repr<&mini_batch_repr>();
}
ClassDef<ml::PySpectralClustering> PyClass<ml::PySpectralClustering>::define() {
  using namespace ml::kmeans_spectral_affinity_ops;  // NOLINT: scoped to this definition
  // No predict is registered, as the class offers labels only for the rows it was fitted on. New
  // rows need a new fit, for which fit_predict returns the labels directly.
  return ClassDef<ml::PySpectralClustering>("verided.ml.SpectralClustering", kSpectralClusteringDoc)
      .constructor<&make_spectral_clustering>({arg("n_clusters", 8), arg("gamma", 1.0), arg("random_state", none)})
      .text_signature("SpectralClustering(n_clusters=8, gamma=1.0, random_state=None)")
      .method<&spectral_fit>("fit", "", {"x"})
      .method<&spectral_fit_predict>("fit_predict", "", {"x"})
      .getter<&spectral_labels>("labels_")
      .method<&ml::form::reported_params<&spectral_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&spectral_params>>("__sklearn_clone__", "", {})
      .repr<&spectral_repr>();
}
ClassDef<ml::PyAffinityPropagation> PyClass<ml::PyAffinityPropagation>::define() {
  using namespace ml::kmeans_spectral_affinity_ops;  // NOLINT: scoped to this definition
  // The defaults let a run take up to 200 iterations and ask for 15 further ones with an unchanged
  // exemplar set. A max_iter close to or below convergence_iter leaves no room for that and ends
  // in the warning.
  return ClassDef<ml::PyAffinityPropagation>("verided.ml.AffinityPropagation", kAffinityPropagationDoc)
      .constructor<&make_affinity_propagation>(
          {arg("damping", 0.5), arg("max_iter", 200), arg("convergence_iter", 15), arg("preference", none)})
      .text_signature("AffinityPropagation(damping=0.5, max_iter=200, convergence_iter=15, preference=None)")
      .method<&affinity_fit>("fit", "", {"x"})
      .method<&affinity_fit_predict>("fit_predict", "", {"x"})
      .getter<&affinity_labels>("labels_")
      .method<&ml::form::reported_params<&affinity_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&affinity_params>>("__sklearn_clone__", "", {})
      .repr<&affinity_repr>();
}

}  // namespace verided::py
