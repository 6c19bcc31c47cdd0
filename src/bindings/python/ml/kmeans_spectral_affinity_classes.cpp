#include "bindings/python/ml/kmeans_spectral_affinity_classes.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/ml/estimator_form.hpp"
#include "bindings/python/ml/estimator_state.hpp"

namespace verided::py {

namespace ml {
namespace kmeans_spectral_affinity_ops {

namespace cluster = ::verided::ml::cluster;
using form::iteration_limit;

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
  auto learned = config.fit(matrix_view(x));
  if (!learned) return std::unexpected(ml_error_to_pyerr(learned.error()));
  return slot.store(std::move(*learned));
}

// As fit_into, returning the labels of this fit.
template <class Config>
PyResult<F64Vector> fit_predict_into(const Config& config, const FittedSlot<typename Config::Fitted>& slot,
                                     const F64Array<2>& x) {
  auto learned = config.fit(matrix_view(x));
  if (!learned) return std::unexpected(ml_error_to_pyerr(learned.error()));
  F64Vector labels = labels_as_floats(learned->labels);
  if (auto stored = slot.store(std::move(*learned)); !stored) return std::unexpected(stored.error());
  return labels;
}

template <class Fitted>
PyResult<F64Vector> labels_of(const FittedSlot<Fitted>& slot, std::string_view name) {
  return slot.apply([](const Fitted& f) -> PyResult<F64Vector> { return labels_as_floats(f.labels); },
                    &not_fitted_yet, name);
}

PyResult<PyRef> params_dict(const lib::ParamMap& params) {
  PyRef dict = PyRef::steal(params_to_pydict(params));
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

template <class Fitted>
PyResult<std::string> named_repr(const FittedSlot<Fitted>& slot, std::string_view head) {
  auto fitted = slot.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("{}, {})", head, *fitted ? "fitted" : "unfitted");
}

// The shortest decimal that reads back as `value`, never in exponent form ("1" for 1.0).
std::string plain_decimal(double value) {
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc{}) return fmt::format("{}", value);
  return std::string(buffer, end);
}

// MiniBatchKMeans

PyMiniBatchKMeans make_mini_batch_kmeans(std::uint64_t n_clusters, std::uint64_t batch_size, std::uint64_t max_iter,
                                         std::optional<std::uint64_t> random_state) {
  PyMiniBatchKMeans made;
  made.config.n_clusters = iteration_limit(n_clusters);
  made.config.batch_size = iteration_limit(batch_size);
  made.config.max_iter = iteration_limit(max_iter);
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
      [&](const cluster::FittedKMeans& f) -> PyResult<F64Vector> { return labels_as_floats(f.predict(matrix_view(x))); },
      &not_fitted, "MiniBatchKMeans");
}
PyResult<F64Vector> mini_batch_labels(const PyMiniBatchKMeans& self) { return labels_of(self.fitted, "MiniBatchKMeans"); }
PyResult<F64Matrix> mini_batch_centers(const PyMiniBatchKMeans& self) {
  return self.fitted.apply(
      [](const cluster::FittedKMeans& f) -> PyResult<F64Matrix> { return matrix_copy(f.cluster_centers); },
      &not_fitted_yet, "MiniBatchKMeans");
}
PyResult<double> mini_batch_inertia(const PyMiniBatchKMeans& self) {
  return self.fitted.apply([](const cluster::FittedKMeans& f) -> PyResult<double> { return f.inertia; },
                           &not_fitted_yet, "MiniBatchKMeans");
}
PyResult<PyRef> mini_batch_params(const PyMiniBatchKMeans& self) { return params_dict(self.config.params()); }
PyResult<std::string> mini_batch_repr(const PyMiniBatchKMeans& self) {
  return named_repr(self.fitted, fmt::format("MiniBatchKMeans(n_clusters={}", self.config.n_clusters));
}

// SpectralClustering

PySpectralClustering make_spectral_clustering(std::uint64_t n_clusters, double gamma,
                                              std::optional<std::uint64_t> random_state) {
  PySpectralClustering made;
  made.config.n_clusters = iteration_limit(n_clusters);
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
PyResult<PyRef> spectral_params(const PySpectralClustering& self) { return params_dict(self.config.params()); }
PyResult<std::string> spectral_repr(const PySpectralClustering& self) {
  return named_repr(self.fitted, fmt::format("SpectralClustering(n_clusters={}", self.config.n_clusters));
}

// AffinityPropagation

PyAffinityPropagation make_affinity_propagation(double damping, std::uint64_t max_iter, std::uint64_t convergence_iter,
                                                std::optional<double> preference) {
  PyAffinityPropagation made;
  made.config.damping = damping;
  made.config.max_iter = iteration_limit(max_iter);
  made.config.convergence_iter = iteration_limit(convergence_iter);
  made.config.preference = preference;
  return made;
}
PyResult<void> affinity_fit(const PyAffinityPropagation& self, const F64Array<2>& x) {
  return fit_into(self.config, self.fitted, x);
}
PyResult<F64Vector> affinity_fit_predict(const PyAffinityPropagation& self, const F64Array<2>& x) {
  return fit_predict_into(self.config, self.fitted, x);
}
PyResult<F64Vector> affinity_labels(const PyAffinityPropagation& self) {
  return labels_of(self.fitted, "AffinityPropagation");
}
PyResult<PyRef> affinity_params(const PyAffinityPropagation& self) { return params_dict(self.config.params()); }
PyResult<std::string> affinity_repr(const PyAffinityPropagation& self) {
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

}  // namespace kmeans_spectral_affinity_ops
}  // namespace ml

ClassDef<ml::PyMiniBatchKMeans> PyClass<ml::PyMiniBatchKMeans>::define() {
  using namespace ml::kmeans_spectral_affinity_ops;  // NOLINT: scoped to this definition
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
      .method<&mini_batch_params>("get_params", "", {})
      .repr<&mini_batch_repr>();
}
ClassDef<ml::PySpectralClustering> PyClass<ml::PySpectralClustering>::define() {
  using namespace ml::kmeans_spectral_affinity_ops;  // NOLINT: scoped to this definition
  return ClassDef<ml::PySpectralClustering>("verided.ml.SpectralClustering", "")
      .constructor<&make_spectral_clustering>({arg("n_clusters", 8), arg("gamma", 1.0), arg("random_state", none)})
      .text_signature("SpectralClustering(n_clusters=8, gamma=1.0, random_state=None)")
      .method<&spectral_fit>("fit", "", {"x"})
      .method<&spectral_fit_predict>("fit_predict", "", {"x"})
      .getter<&spectral_labels>("labels_")
      .method<&spectral_params>("get_params", "", {})
      .repr<&spectral_repr>();
}
ClassDef<ml::PyAffinityPropagation> PyClass<ml::PyAffinityPropagation>::define() {
  using namespace ml::kmeans_spectral_affinity_ops;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyAffinityPropagation>("verided.ml.AffinityPropagation", "")
      .constructor<&make_affinity_propagation>(
          {arg("damping", 0.5), arg("max_iter", 200), arg("convergence_iter", 15), arg("preference", none)})
      .text_signature("AffinityPropagation(damping=0.5, max_iter=200, convergence_iter=15, preference=None)")
      .method<&affinity_fit>("fit", "", {"x"})
      .method<&affinity_fit_predict>("fit_predict", "", {"x"})
      .getter<&affinity_labels>("labels_")
      .method<&affinity_params>("get_params", "", {})
      .repr<&affinity_repr>();
}

}  // namespace verided::py
