// The density and hierarchical clusterers: fit, fit-and-label, and the labels of the last
// fit as float64 (-1.0 for noise). Fits run without the lock and swap the result in.
#include "bindings/python/ml/density_clustering_classes.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/ml/dense_result.hpp"
#include "bindings/python/ml/estimator_form.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "core/text_forms.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace density_clustering_ops {

namespace cluster = ::verided::ml::cluster;
using ::verided::core::text_forms::float_display;
using form::iteration_limit;

// Copies the values into the configuration as given. The defaults, eps=0.5 and min_samples=5, come
// from the arg() list in define().
PyDBSCAN make_dbscan(double eps, CountArg<std::uint64_t> min_samples) {
  PyDBSCAN made;
  made.config.eps = eps;
  made.config.min_samples = static_cast<std::size_t>(min_samples);
  return made;
}

PyHDBSCAN make_hdbscan(CountArg<std::uint64_t> min_cluster_size, std::optional<CountArg<std::uint64_t>> min_samples,
                       double cluster_selection_epsilon) {
  PyHDBSCAN made;
  made.config.min_cluster_size = static_cast<std::size_t>(min_cluster_size);
  // With min_samples=None the configuration keeps its own default, which the class text describes
  // as min_cluster_size.
  if (min_samples) made.config.min_samples = static_cast<std::size_t>(*min_samples);
  made.config.cluster_selection_epsilon = cluster_selection_epsilon;
  return made;
}

// min_samples goes through iteration_limit, where DBSCAN and HDBSCAN use a plain cast to
// std::size_t. max_eps may be infinite, and is by default.
PyOPTICS make_optics(CountArg<std::uint64_t> min_samples, double max_eps, double xi) {
  PyOPTICS made;
  made.config.min_samples = iteration_limit(min_samples);
  made.config.max_eps = max_eps;
  made.config.xi = xi;
  return made;
}

// Ward's linkage, always.
PyAgglomerativeClustering make_agglomerative(CountArg<std::uint64_t> n_clusters) {
  PyAgglomerativeClustering made;
  made.config.n_clusters = static_cast<std::size_t>(n_clusters);
  // Python has no linkage argument, so it is set explicitly here and does not hang on the
  // configuration's default.
  made.config.linkage = cluster::Linkage::Ward;
  return made;
}

// Leaving n_clusters out and passing None are different things: left out, the arg() default of 3
// arrives here and is stored; with None the assignment is skipped and the configuration keeps its
// own value.
PyBirch make_birch(double threshold, CountArg<std::uint64_t> branching_factor, std::optional<CountArg<std::uint64_t>> n_clusters) {
  PyBirch made;
  made.config.threshold = threshold;
  made.config.branching_factor = iteration_limit(branching_factor);
  if (n_clusters) made.config.n_clusters = iteration_limit(*n_clusters);
  return made;
}

// What the shared templates need to know about each class: its name, the settings shown in its
// repr and, where it applies, the kPairwiseMatrix marker. The primary template has no definition,
// so a class without a specialization does not compile.
template <class Object>
struct Clusterer;
template <>
struct Clusterer<PyDBSCAN> {
  static constexpr const char* kName = "DBSCAN";
  // learn tests whether this member exists, not its value. A class that should skip the size check
  // has to leave it out; setting it to false would still run the check.
  static constexpr bool kPairwiseMatrix = true;  // every distance held at once
  // Gives the part of the repr between the class name and the fit state; clusterer_repr adds the
  // comma that follows it.
  static std::string settings(const PyDBSCAN& self) {
    return fmt::format("eps={}, min_samples={}", float_display(self.config.eps), self.config.min_samples);
  }
};
template <>
struct Clusterer<PyHDBSCAN> {
  static constexpr const char* kName = "HDBSCAN";
  static constexpr bool kPairwiseMatrix = true;  // every distance held at once
  // Shows min_cluster_size alone; min_samples and cluster_selection_epsilon do not appear in the
  // repr.
  static std::string settings(const PyHDBSCAN& self) {
    return fmt::format("min_cluster_size={}", self.config.min_cluster_size);
  }
};
template <>
struct Clusterer<PyOPTICS> {
  static constexpr const char* kName = "OPTICS";
  static constexpr bool kPairwiseMatrix = true;  // every distance held at once
  static std::string settings(const PyOPTICS& self) { return fmt::format("min_samples={}", self.config.min_samples); }
};
template <>
struct Clusterer<PyAgglomerativeClustering> {
  static constexpr const char* kName = "AgglomerativeClustering";
  static constexpr bool kPairwiseMatrix = true;  // every distance held at once
  static std::string settings(const PyAgglomerativeClustering& self) {
    return fmt::format("n_clusters={}", self.config.n_clusters);
  }
};
// There is no kPairwiseMatrix here, so learn goes straight to the fit without comparing n x n
// distances with the available memory.
template <>
struct Clusterer<PyBirch> {
  static constexpr const char* kName = "Birch";
  static std::string settings(const PyBirch& self) { return "threshold=" + float_display(self.config.threshold); }
};

// Signed or unsigned, each label as the float of the same value.
template <class Label>
F64Vector labels_of(const std::vector<Label>& labels) {
  F64Vector out;
  // The final size is known, so one reservation covers all the pushes.
  out.values.reserve(labels.size());
  // Integers up to 2^53 in magnitude have an exact double, so a label keeps its value: 3 becomes
  // 3.0 and the noise label -1 becomes -1.0.
  for (Label label : labels) out.values.push_back(static_cast<double>(label));
  return out;
}

// The shared first half of fit and fit_predict: check the size, then learn without touching the
// slot. The return type is taken from what config.fit yields, stripped of reference and const, so
// each class gets its own fitted type; the expression inside decltype is never run.
template <class Object>
auto learn(const Object& self, const F64Array<2>& x) -> PyResult<std::remove_cvref_t<decltype(*self.config.fit(matrix_view(x)))>> {
  // Decided at compile time for each class, by the presence of the marker in its Clusterer
  // specialization.
  if constexpr (requires { Clusterer<Object>::kPairwiseMatrix; }) {
    // Refuses before any work is done when the distances would not fit. For 100,000 rows the
    // matrix takes 100,000 * 100,000 * 8 bytes = 80 GB; with 16 GB available the largest n passing
    // the first test is 16e9 / 8 / 100,000 = 20,000, so a MemoryError naming the class is
    // returned.
    if (auto fits = check_square_size(x.shape(0), Clusterer<Object>::kName); !fits) return std::unexpected(fits.error());
  }
  // The configuration is fixed at construction, so it can be read here without the lock.
  return interruptible_fit([&] { return self.config.fit(matrix_view(x)); });
}

// The slot is written in the last step alone, so after a refused, failed or interrupted fit the
// object still has the labels of its previous one.
template <class Object>
PyResult<void> clusterer_fit(const Object& self, const F64Array<2>& x) {
  auto learned = learn(self, x);
  if (!learned) return std::unexpected(learned.error());
  return self.fitted.store(std::move(*learned));
}

// The labels of this very fit, copied before the result is swapped in.
template <class Object>
PyResult<F64Vector> clusterer_fit_predict(const Object& self, const F64Array<2>& x) {
  auto learned = learn(self, x);
  if (!learned) return std::unexpected(learned.error());
  // Must precede the store, which moves learned away. Taking the labels from the local value
  // rather than from the slot also keeps out those of a fit finishing on another thread.
  F64Vector labels = labels_of(learned->labels);
  // If storing fails the caller gets the error and the labels already built are dropped, so labels
  // are returned only together with a stored model.
  if (auto stored = self.fitted.store(std::move(*learned)); !stored) return std::unexpected(stored.error());
  return labels;
}

// Builds a new vector from the stored labels on each access, inside the callback while the model
// can be read. Unlike fit_predict, this reports whichever fit was stored last.
template <class Object>
PyResult<F64Vector> clusterer_labels(const Object& self) {
  return self.fitted.apply([](const auto& fitted) -> PyResult<F64Vector> { return labels_of(fitted.labels); },
                           not_fitted_yet, Clusterer<Object>::kName);
}

template <class Object>
PyResult<PyRef> clusterer_params(const Object& self) {
  // steal takes over the reference that params_to_pydict returns, so PyRef releases it on every
  // path out of this function.
  PyRef dict = PyRef::steal(params_to_pydict(self.config.params()));
  // A null dictionary means a Python exception is already set; pending_error carries that one on
  // instead of making a new one.
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// Joins name, settings and fit state, for example "AgglomerativeClustering(n_clusters=2,
// unfitted)". An error from asking for the fit state is returned, not shown as either state.
template <class Object>
PyResult<std::string> clusterer_repr(const Object& self) {
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("{}({}, {})", Clusterer<Object>::kName, Clusterer<Object>::settings(self),
                     *fitted ? "fitted" : "unfitted");
}

// Builds the whole Python class for any clusterer, so the define() functions differ just in texts,
// constructor and defaults. Make is a template argument, and params must list its parameters in
// the same order, as they are matched by position.
template <class Object, auto Make>
ClassDef<Object> clusterer_class(const char* doc, const char* signature, std::vector<Param> params) {
  // ClassDef is handed a bare pointer to this text, so the string is static to outlive the call.
  // Each instantiation of the template has its own, so the classes do not share a name.
  static const std::string qualified = fmt::format("verided.ml.{}", Clusterer<Object>::kName);
  return ClassDef<Object>(qualified.c_str(), doc)
      .template constructor<Make>(std::move(params))
      .text_signature(signature)
      .template method<&clusterer_fit<Object>>("fit", "", {"x"})
      .template method<&clusterer_fit_predict<Object>>("fit_predict", "", {"x"})
      .template getter<&clusterer_labels<Object>>("labels_")
      .template method<&ml::form::reported_params<&clusterer_params<Object>>>(
          "get_params", "", {arg("deep", true)})
      .template method<&ml::form::fresh_clone<&clusterer_params<Object>>>(
          "__sklearn_clone__", "", {})
      .template repr<&clusterer_repr<Object>>();
}

// The defaults named here (0.5, 50 and 3) repeat the arg() list of Birch in define() and have to
// be kept in step with it by hand.
constexpr const char kBirchDoc[] =
    "Birch: one pass condenses the samples into subclusters of radius at most threshold.\n"
    "\n"
    "Args:\n"
    "    threshold: Largest subcluster radius (default 0.5).\n"
    "    branching_factor: Most subclusters per leaf (default 50).\n"
    "    n_clusters: Clusters after the global step (default 3, scikit-learn's; None keeps\n"
    "        every subcluster).\n"
    "\n"
    "The global step groups the subcluster centroids, one point each, by Ward\n"
    "agglomeration into n_clusters clusters, as scikit-learn's Birch does.\n"
    "\n"
    "Against scikit-learn's Birch: each sample is labelled with its nearest final centre,\n"
    "where scikit-learn gives it the cluster of its nearest subcluster; labels differ for\n"
    "samples between two clusters.";

constexpr const char kOpticsDoc[] =
    "OPTICS: orders the samples by density reachability and cuts clusters out of the\n"
    "reachability profile.\n"
    "\n"
    "Args:\n"
    "    min_samples: Neighbours that make a core sample (default 5).\n"
    "    max_eps: Largest neighbourhood radius (default infinite).\n"
    "    xi: Relative steepness that starts and ends a cluster (default 0.05).\n"
    "\n"
    "Against scikit-learn's OPTICS: clusters are cut by a single pass over the profile, a\n"
    "steep drop (by the factor 1 - xi) opening a cluster and the next steep rise closing it,\n"
    "with twice the median reachability as the cut when no steep pair is found; there is no\n"
    "steep-area merging nor predecessor correction, so the clusters (and the noise) differ\n"
    "from scikit-learn's cluster_method=\"xi\".";

// min_samples counts the sample itself in this text, whereas the HDBSCAN text below counts only
// the others, so equal numbers do not mean the same for the two classes.
constexpr const char kDbscanDoc[] =
    "DBSCAN: density-based clustering with a fixed radius.\n"
    "\n"
    "A sample with at least min_samples samples (itself counted) within eps is a core\n"
    "sample; core samples within eps of each other share a cluster, a sample within eps of a\n"
    "core sample joins its cluster, and every other sample is noise (-1).\n"
    "\n"
    "Args:\n"
    "    eps: Neighbourhood radius, Euclidean (default 0.5).\n"
    "    min_samples: Samples within eps that make a core sample, itself included (default 5).\n"
    "\n"
    "fit(X) learns labels_ (one label per row); fit_predict(X) returns them.";

// By the rule in this text, min_samples=4 here matches 5 in scikit-learn, and leaving it unset
// with min_cluster_size=5 matches 6.
constexpr const char kHdbscanDoc[] =
    "HDBSCAN: density clustering without a fixed radius.\n"
    "\n"
    "Core distances give the mutual reachability of every pair of samples; its minimum\n"
    "spanning tree becomes a single-linkage hierarchy, condensed by min_cluster_size, and\n"
    "the most stable clusters are kept (excess of mass). A kept cluster holds every sample\n"
    "of the group it was born as; the samples that fell out above any kept cluster are\n"
    "noise (-1). When nothing ever splits, all samples form one cluster.\n"
    "\n"
    "Against scikit-learn's HDBSCAN: min_samples counts the neighbours other than the\n"
    "sample itself, so min_samples=m here is scikit-learn's min_samples=m+1, and the\n"
    "default (min_cluster_size) is scikit-learn's min_samples=min_cluster_size+1. A split\n"
    "at a distance at or below cluster_selection_epsilon is not treated as a split. The\n"
    "clusters are those of scikit-learn's default allow_single_cluster=False; only a\n"
    "hierarchy without any split differs: every sample in one cluster here, all noise\n"
    "there.";

}  // namespace density_clustering_ops
}  // namespace ml

// Each define() below is one call to clusterer_class. The signature text is a plain string that
// nothing compares with the arg() list, so a changed default has to be edited in both, and in the
// class text where it is quoted.
ClassDef<ml::PyDBSCAN> PyClass<ml::PyDBSCAN>::define() {
  using namespace ml::density_clustering_ops;  // NOLINT: scoped to this definition
  return clusterer_class<ml::PyDBSCAN, &make_dbscan>(kDbscanDoc, "DBSCAN(eps=0.5, min_samples=5)",
                                                     {arg("eps", 0.5), arg("min_samples", 5)});
}
// min_samples defaults to none, which reaches make_hdbscan as an empty optional and leaves the
// configuration's value in place.
ClassDef<ml::PyHDBSCAN> PyClass<ml::PyHDBSCAN>::define() {
  using namespace ml::density_clustering_ops;  // NOLINT: scoped to this definition
  return clusterer_class<ml::PyHDBSCAN, &make_hdbscan>(
      kHdbscanDoc, "HDBSCAN(min_cluster_size=5, min_samples=None, cluster_selection_epsilon=0.0)",
      {arg("min_cluster_size", 5), arg("min_samples", none), arg("cluster_selection_epsilon", 0.0)});
}
// The default max_eps is infinity, which has no literal in Python, and the signature text shows
// "..." in its place.
ClassDef<ml::PyOPTICS> PyClass<ml::PyOPTICS>::define() {
  using namespace ml::density_clustering_ops;  // NOLINT: scoped to this definition
  return clusterer_class<ml::PyOPTICS, &make_optics>(
      kOpticsDoc, "OPTICS(min_samples=5, max_eps=..., xi=0.05)",
      {arg("min_samples", 5), arg("max_eps", std::numeric_limits<double>::infinity()), arg("xi", 0.05)});
}
// The class text is written inline here. Its last sentence, on the full distance matrix, goes with
// the kPairwiseMatrix marker of this class and the memory check that marker turns on.
ClassDef<ml::PyAgglomerativeClustering> PyClass<ml::PyAgglomerativeClustering>::define() {
  using namespace ml::density_clustering_ops;  // NOLINT: scoped to this definition
  return clusterer_class<ml::PyAgglomerativeClustering, &make_agglomerative>(
      "Agglomerative clustering with Ward's linkage: every sample starts as its own cluster and\n"
      "the pair whose merge adds the least within-cluster variance merges, until n_clusters\n"
      "remain.\n"
      "\n"
      "Args:\n"
      "    n_clusters: Number of clusters to keep (default 2).\n"
      "\n"
      "fit(X) learns labels_; fit_predict(X) returns them. The full distance matrix is held.",
      "AgglomerativeClustering(n_clusters=2)", {arg("n_clusters", 2)});
}
// n_clusters defaults to 3 rather than none, so a plain Birch() runs with three clusters, and
// keeping every subcluster has to be asked for with an explicit None.
ClassDef<ml::PyBirch> PyClass<ml::PyBirch>::define() {
  using namespace ml::density_clustering_ops;  // NOLINT: scoped to this definition
  return clusterer_class<ml::PyBirch, &make_birch>(
      kBirchDoc, "Birch(threshold=0.5, branching_factor=50, n_clusters=3)",
      {arg("threshold", 0.5), arg("branching_factor", 50), arg("n_clusters", 3)});
}

}  // namespace verided::py
