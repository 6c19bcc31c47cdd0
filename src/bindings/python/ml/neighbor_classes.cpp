// The nearest-neighbour classes: k nearest or all within a radius, Euclidean, every
// neighbour weighted alike, a KD-tree over at most 15 columns. Fits run without the lock and
// swap the new model in; predict and score hold it. A NaN radius is refused at fit.
#include "bindings/python/ml/neighbor_classes.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bindings/python/ml/estimator_form.hpp"
#include "bindings/python/ml/fitted_slot_form.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "core/text_forms.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace neighbor_classes {

namespace nb = ::verided::ml::neighbors;
using ::verided::core::text_forms::float_display;

// Shared by the classifier and the regressor. Only n_neighbors comes from Python; the other values
// are fixed here, so no constructor argument can change them.
nb::KNeighborsConfig k_config(std::uint64_t n_neighbors) {
  nb::KNeighborsConfig config;
  config.n_neighbors = form::iteration_limit(n_neighbors);
  config.leaf_size = 30;
  config.algorithm = nb::NeighborAlgorithm::Auto;
  config.weights = nb::NeighborWeights::Uniform;
  return config;
}
// The radius is stored as given, even NaN: an object with radius=nan can be constructed, and learn
// refuses it when fit is called.
nb::RadiusNeighborsConfig radius_config(double radius) {
  nb::RadiusNeighborsConfig config;
  config.radius = radius;
  config.leaf_size = 30;
  config.algorithm = nb::NeighborAlgorithm::Auto;
  config.weights = nb::NeighborWeights::Uniform;
  return config;
}

// The braces fill NeighborObject in member order, configuration then slot. The empty second pair
// is a slot with no model, so each new object starts unfitted.
PyKNeighborsClassifier make_k_classifier(CountArg<std::uint64_t> n_neighbors) { return {k_config(n_neighbors), {}}; }
PyKNeighborsRegressor make_k_regressor(CountArg<std::uint64_t> n_neighbors) { return {k_config(n_neighbors), {}}; }
PyRadiusNeighborsClassifier make_radius_classifier(double radius) { return {radius_config(radius), {}}; }
PyRadiusNeighborsRegressor make_radius_regressor(double radius) { return {radius_config(radius), {}}; }

// One list serves all four classes, because refuse_nan_settings skips a key that the
// configuration's parameters do not hold.
constexpr std::string_view kNanRefused[] = {"radius"};

// What the four classes share: a NaN radius is refused before the fit, and get_params shows
// the configuration's parameters.
template <class Object, auto Fit>
struct NeighborTraits {
  using Fitted = typename std::invoke_result_t<decltype(Fit), const decltype(Object::config)&, lib::MatrixView,
                                               lib::VectorView>::value_type;
  // Runs the library fit named by the template argument. Fitted is derived from that same
  // function's return type, so giving a class another fit function changes its model type too, and
  // the slot in the class's NeighborObject alias must follow.
  static PyResult<Fitted> learn(const Object& self, const F64Array<2>& x, const F64Array<1>& y) {
    // The check stays outside the callable below because it may build a Python error, which needs
    // the interpreter lock that the fit runs without.
    if (auto ok = refuse_nan_settings(self.config.params(), kNanRefused); !ok) return std::unexpected(ok.error());
    // Everything is captured by reference. That holds because the finished result is returned from
    // this call, while self, x and y are still alive.
    return interruptible_fit([&] { return Fit(self.config, matrix_view(x), vector_view(y)); });
  }
  // The same parameter map feeds both get_params and the NaN check, so the key in kNanRefused must
  // match the name used there.
  static lib::ParamMap params(const Object& self) { return self.config.params(); }
};

// Declared without a body, so using a class that has no specialisation below is a compile error
// instead of a silent default.
template <class Object>
struct Neighbors;
template <>
struct Neighbors<PyKNeighborsClassifier> : NeighborTraits<PyKNeighborsClassifier, &nb::fit_k_neighbors_classifier> {
  static constexpr const char* kName = "KNeighborsClassifier";
  // Goes with the LabelledSlot chosen for this class in the header. The regressors use the plain
  // FittedSlot and leave this member out, so the two choices must be changed together.
  static constexpr bool kLabelled = true;
  static std::string setting(const PyKNeighborsClassifier& self) {
    // Gives the setting as name=value text, for example "n_neighbors=5" for an object built with
    // the default.
    return fmt::format("n_neighbors={}", self.config.n_neighbors);
  }
};
template <>
struct Neighbors<PyKNeighborsRegressor> : NeighborTraits<PyKNeighborsRegressor, &nb::fit_k_neighbors_regressor> {
  static constexpr const char* kName = "KNeighborsRegressor";
  static std::string setting(const PyKNeighborsRegressor& self) {
    return fmt::format("n_neighbors={}", self.config.n_neighbors);
  }
};
template <>
struct Neighbors<PyRadiusNeighborsClassifier>
    : NeighborTraits<PyRadiusNeighborsClassifier, &nb::fit_radius_neighbors_classifier> {
  static constexpr const char* kName = "RadiusNeighborsClassifier";
  static constexpr bool kLabelled = true;
  static std::string setting(const PyRadiusNeighborsClassifier& self) {
    // The radius is a double and goes through float_display, unlike the integer count of the k
    // classes, which fmt prints directly.
    return "radius=" + float_display(self.config.radius);
  }
};
template <>
struct Neighbors<PyRadiusNeighborsRegressor>
    : NeighborTraits<PyRadiusNeighborsRegressor, &nb::fit_radius_neighbors_regressor> {
  static constexpr const char* kName = "RadiusNeighborsRegressor";
  static std::string setting(const PyRadiusNeighborsRegressor& self) {
    return "radius=" + float_display(self.config.radius);
  }
};

// Takes a single Param because each of the four constructors has exactly one argument. Make builds
// the object, and Neighbors<Object> supplies the fit, the parameters, the name and the setting
// text.
template <class Object, auto Make>
ClassDef<Object> neighbors_class(const char* doc, const char* signature, Param param) {
  return slot_form::slot_estimator_class<Object, Neighbors<Object>, Make>({doc, signature}, {std::move(param)});
}

constexpr const char kKClassifierDoc[] =
    "K-Nearest Neighbors classifier.\n\nArgs:\n    n_neighbors: Number of neighbors (default 5).";
constexpr const char kKRegressorDoc[] =
    "K-Nearest Neighbors regressor.\n\nArgs:\n    n_neighbors: Number of neighbors (default 5).";
constexpr const char kRadiusClassifierDoc[] =
    "Radius Neighbors classifier.\n\nArgs:\n    radius: Search radius (default 1.0).";
constexpr const char kRadiusRegressorDoc[] =
    "Radius Neighbors regressor.\n\nArgs:\n    radius: Search radius (default 1.0).";

}  // namespace neighbor_classes
}  // namespace ml

ClassDef<ml::PyKNeighborsClassifier> PyClass<ml::PyKNeighborsClassifier>::define() {
  using namespace ml::neighbor_classes;  // NOLINT: scoped to this definition
  // The default of 5 appears in the signature text and again in arg; the second is what the
  // constructor uses, so a change must touch both.
  return neighbors_class<ml::PyKNeighborsClassifier, &make_k_classifier>(
      kKClassifierDoc, "KNeighborsClassifier(n_neighbors=5)", arg("n_neighbors", 5));
}
ClassDef<ml::PyKNeighborsRegressor> PyClass<ml::PyKNeighborsRegressor>::define() {
  using namespace ml::neighbor_classes;  // NOLINT: scoped to this definition
  return neighbors_class<ml::PyKNeighborsRegressor, &make_k_regressor>(
      kKRegressorDoc, "KNeighborsRegressor(n_neighbors=5)", arg("n_neighbors", 5));
}
ClassDef<ml::PyRadiusNeighborsClassifier> PyClass<ml::PyRadiusNeighborsClassifier>::define() {
  using namespace ml::neighbor_classes;  // NOLINT: scoped to this definition
  // As with the k classes, the default radius of 1.0 is written in the signature, in arg and in
  // the doc text, and the three must agree.
  return neighbors_class<ml::PyRadiusNeighborsClassifier, &make_radius_classifier>(
      kRadiusClassifierDoc, "RadiusNeighborsClassifier(radius=1.0)", arg("radius", 1.0));
}
ClassDef<ml::PyRadiusNeighborsRegressor> PyClass<ml::PyRadiusNeighborsRegressor>::define() {
  using namespace ml::neighbor_classes;  // NOLINT: scoped to this definition
  return neighbors_class<ml::PyRadiusNeighborsRegressor, &make_radius_regressor>(
      kRadiusRegressorDoc, "RadiusNeighborsRegressor(radius=1.0)", arg("radius", 1.0));
}

}  // namespace verided::py
