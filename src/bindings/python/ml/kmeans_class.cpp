// The k-means clusterer: fit, fit-and-label, nearest-centre prediction of new rows, and the
// centres, labels and inertia of the last fit.
#include "bindings/python/ml/kmeans_class.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace kmeans_class {

namespace cluster = ::verided::ml::cluster;
// Handed to the slot with the not-fitted handlers, so that their error can name the class.
constexpr const char kName[] = "KMeans";

// Labels leave as doubles, so {2, 0, 1} becomes {2.0, 0.0, 1.0}. A double holds integers exactly
// up to 2^53, far above a real cluster count.
F64Vector labels_as_floats(const std::vector<std::size_t>& labels) {
  F64Vector out;
  out.values.reserve(labels.size());
  for (std::size_t label : labels) out.values.push_back(static_cast<double>(label));
  return out;
}

// Only four settings come from the caller. The tolerance is fixed here at 1e-4 and is not among
// the parameters that kmeans_params reports, so making it a keyword means changing both functions
// and the argument list in define().
PyKMeans make_kmeans(CountArg<std::uint64_t> n_clusters, CountArg<std::uint64_t> max_iter, CountArg<std::uint64_t> n_init,
                     std::optional<CountArg<std::uint64_t>> random_state) {
  PyKMeans made;
  made.config.n_clusters = static_cast<std::size_t>(n_clusters);
  made.config.max_iter = static_cast<std::size_t>(max_iter);
  made.config.n_init = static_cast<std::size_t>(n_init);
  made.config.random_state = random_state;
  made.config.tol = 1e-4;
  return made;
}

// Shared by fit and fit_predict, so both train in the same way and differ only in what they
// return. It leaves the slot alone; storing is up to the caller.
PyResult<cluster::FittedKMeans> learn(const PyKMeans& self, const F64Array<2>& x) {
  return interruptible_fit([&] { return self.config.fit(matrix_view(x)); });
}

PyResult<void> kmeans_fit(const PyKMeans& self, const F64Array<2>& x) {
  auto learned = learn(self, x);
  // Returning before the store keeps the result of an earlier successful fit when this one fails.
  if (!learned) return std::unexpected(learned.error());
  return self.fitted.store(std::move(*learned));
}

// The labels of this very fit; nothing is predicted again.
PyResult<F64Vector> kmeans_fit_predict(const PyKMeans& self, const F64Array<2>& x) {
  auto learned = learn(self, x);
  if (!learned) return std::unexpected(learned.error());
  // The labels have to be copied out before the next step, because the move hands the whole
  // record, labels included, to the slot.
  F64Vector labels = labels_as_floats(learned->labels);
  // If the record can't be stored, the labels are dropped and the error returned, so a caller
  // never receives labels for a fit the object did not keep.
  if (auto stored = self.fitted.store(std::move(*learned)); !stored) return std::unexpected(stored.error());
  return labels;
}

PyResult<F64Vector> kmeans_predict(const PyKMeans& self, const F64Array<2>& x) {
  return self.fitted.apply(
      [&](const cluster::FittedKMeans& model) -> PyResult<F64Vector> {
        // The column count is checked against the fitted centres first, so that a matrix of
        // another width becomes a Python exception instead of reaching the distance computation.
        if (auto ok = model.check_width(matrix_view(x)); !ok) return std::unexpected(ml_error_to_pyerr(ok.error()));
        return labels_as_floats(model.predict(matrix_view(x)));
      },
      not_fitted, kName);
}

// This getter and the two below read the stored record through the slot and report a missing fit
// with not_fitted_yet, while predict uses not_fitted.
PyResult<double> kmeans_inertia(const PyKMeans& self) {
  return self.fitted.apply([](const cluster::FittedKMeans& f) -> PyResult<double> { return f.inertia; },
                           not_fitted_yet, kName);
}
PyResult<F64Matrix> kmeans_centers(const PyKMeans& self) {
  // Returns a copy, so the caller's matrix does not depend on the record in the slot, which the
  // next fit replaces.
  return self.fitted.apply(
      [](const cluster::FittedKMeans& f) -> PyResult<F64Matrix> { return matrix_copy(f.cluster_centers); },
      not_fitted_yet, kName);
}
PyResult<F64Vector> kmeans_labels(const PyKMeans& self) {
  return self.fitted.apply(
      [](const cluster::FittedKMeans& f) -> PyResult<F64Vector> { return labels_as_floats(f.labels); },
      not_fitted_yet, kName);
}

// The keys are spelled as the constructor keywords, since a clone is made from this same
// dictionary. A key the constructor does not know would break that round trip.
PyResult<PyRef> kmeans_params(const PyKMeans& self) {
  const auto& c = self.config;
  return keyword_dict(keyword("n_clusters", c.n_clusters), keyword("max_iter", c.max_iter),
                      keyword("n_init", c.n_init), keyword("random_state", c.random_state));
}

PyResult<std::string> kmeans_repr(const PyKMeans& self) {
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  // With the default configuration before any fit this gives "KMeans(n_clusters=8, unfitted)".
  return fmt::format("KMeans(n_clusters={}, {})", self.config.n_clusters, *fitted ? "fitted" : "unfitted");
}

constexpr const char kKMeansDoc[] =
    "KMeans clustering.\n"
    "\n"
    "Args:\n"
    "    n_clusters: Number of clusters (default 8).\n"
    "    max_iter: Maximum iterations (default 300).\n"
    "    n_init: Number of initializations (default 10).\n"
    "    random_state: Random seed (None = non-deterministic).";
constexpr const char kFitDoc[] =
    "Fit KMeans to data (unsupervised).\n"
    "\n"
    "Args:\n"
    "    X: Input data, shape (n_samples, n_features).";
constexpr const char kPredictDoc[] =
    "Predict cluster labels for data.\n"
    "\n"
    "Args:\n"
    "    X: Input data, shape (n_samples, n_features).\n"
    "\n"
    "Returns:\n"
    "    numpy.ndarray of cluster labels (int), shape (n_samples,).";

}  // namespace kmeans_class
}  // namespace ml

ClassDef<ml::PyKMeans> PyClass<ml::PyKMeans>::define() {
  using namespace ml::kmeans_class;  // NOLINT: scoped to this definition
  // The arguments are matched to make_kmeans by position, so their order has to follow its
  // parameters. The defaults 8, 300, 10 and None are repeated in the signature text and in the
  // docstring and need to change together.
  return ClassDef<ml::PyKMeans>("verided.ml.KMeans", kKMeansDoc)
      .constructor<&make_kmeans>(
          {arg("n_clusters", 8), arg("max_iter", 300), arg("n_init", 10), arg("random_state", none)})
      .text_signature("KMeans(n_clusters=8, max_iter=300, n_init=10, random_state=None)")
      .method<&kmeans_fit>("fit", kFitDoc, {"x"})
      .method<&kmeans_predict>("predict", kPredictDoc, {"x"})
      .method<&kmeans_fit_predict>("fit_predict", "Convenience: fit and predict in one call.", {"x"})
      .getter<&kmeans_inertia>("inertia_", "Return the inertia (sum of squared distances to closest centroid).")
      .getter<&kmeans_centers>("cluster_centers_", "Return cluster centers as a 2D numpy array.")
      .getter<&kmeans_labels>("labels_", "Return cluster labels for training data.")
      .method<&ml::form::reported_params<&kmeans_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&kmeans_params>>("__sklearn_clone__", "", {})
      .repr<&kmeans_repr>();
}

}  // namespace verided::py
