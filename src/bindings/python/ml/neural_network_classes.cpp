// MLPClassifier and MLPRegressor: one row of perceptron settings for both, on the shared
// estimator form.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bindings/python/ml/estimator_classes.hpp"
#include "bindings/python/ml/estimator_row.hpp"
#include "ml/misc/estimators.hpp"

namespace verided::py {

namespace ml {
namespace neural_network_classes {

namespace misc = ::verided::ml::misc;
using form::setting;

// Exact, case-sensitive matches; the library keeps the option as its text.
PyResult<std::string> parse_mlp_activation(std::string given) {
  // An accepted word is returned unchanged, so the configuration holds exactly what the caller
  // wrote. "ReLU" matches nothing here and ends in the ValueError below.
  for (std::string_view word : {"relu", "tanh", "logistic"})
    if (given == word) return given;
  return std::unexpected(
      value_error(fmt::format("Unknown activation '{}': expected 'relu', 'tanh', or 'logistic'", given)));
}

PyResult<std::string> parse_mlp_solver(std::string given) {
  // The order of the words has no effect on the result. A solver added here must also be added to
  // the error text and to the argument doc.
  for (std::string_view word : {"sgd", "adam"})
    if (given == word) return given;
  return std::unexpected(value_error(fmt::format("Unknown solver '{}': expected 'adam' or 'sgd'", given)));
}

// None becomes one hidden layer of 100 units. An empty list is a given value, not None, so it
// passes through as an empty list and does not get the default.
std::vector<std::uint64_t> layer_sizes(std::optional<std::vector<std::uint64_t>> given) {
  return given.value_or(std::vector<std::uint64_t>{100});
}

// Holds the settings that have no Python argument. Both classes pass this function to
// configured_class, so the classifier and the regressor share the same tolerance and an unset
// batch size.
void mlp_fixed(misc::MlpConfig& config) {
  config.tol = 1e-4;
  config.batch_size = std::nullopt;
}

// Every argument has converted before the option texts are matched; activation first.
auto mlp_settings() {
  using C = misc::MlpConfig;
  // Each entry ties a configuration field to its Python name and default, with a converter where
  // the given value needs one: None for the layers becomes {100}, and the option texts are
  // checked. The order of entries is that of the signature texts below, and the defaults must
  // match them.
  return std::tuple(setting<&C::hidden_layer_sizes, &layer_sizes>("hidden_layer_sizes", none),
                    setting<&C::activation, &parse_mlp_activation>("activation", "relu"),
                    setting<&C::solver, &parse_mlp_solver>("solver", "adam"), setting<&C::alpha>("alpha", 0.0001),
                    setting<&C::learning_rate_init>("learning_rate_init", 0.001),
                    setting<&C::max_iter>("max_iter", 200), setting<&C::random_state>("random_state", none));
}

// A macro, because only adjacent string literals are joined at compile time; a named constant
// could not be spliced into the two docs. It is undefined again once both have used it.
#define VERIDED_MLP_ARGS_DOC                                                   \
  "\n"                                                                         \
  "Args:\n"                                                                    \
  "    hidden_layer_sizes: List of hidden layer sizes (default [100]).\n"      \
  "    activation: \"relu\", \"tanh\", or \"logistic\" (default \"relu\").\n"  \
  "    solver: \"adam\" or \"sgd\" (default \"adam\").\n"                      \
  "    alpha: L2 regularization (default 1e-4).\n"                             \
  "    learning_rate_init: Initial learning rate (default 0.001).\n"           \
  "    max_iter: Maximum epochs (default 200).\n"                              \
  "    random_state: Random seed (None = non-deterministic)."

// The class's own first line is followed directly by the shared argument text, making one literal.
constexpr const char kMlpClassifierDoc[] = "Multi-Layer Perceptron classifier.\n" VERIDED_MLP_ARGS_DOC;
constexpr const char kMlpRegressorDoc[] = "Multi-Layer Perceptron regressor.\n" VERIDED_MLP_ARGS_DOC;

#undef VERIDED_MLP_ARGS_DOC

}  // namespace neural_network_classes
}  // namespace ml

ClassDef<ml::PyMLPClassifier> PyClass<ml::PyMLPClassifier>::define() {
  using namespace ml::neural_network_classes;  // NOLINT: scoped to this definition
  // The library type is the template argument that says which network is built; the settings and
  // the fixed values are the same as the regressor's.
  return ml::form::configured_class<ml::PyMLPClassifier, misc::MLPClassifier, &mlp_fixed>(
      {kMlpClassifierDoc,
       "MLPClassifier(hidden_layer_sizes=None, activation=\"relu\", solver=\"adam\", alpha=1e-4, "
       "learning_rate_init=0.001, max_iter=200, random_state=None)"},
      mlp_settings());
}
ClassDef<ml::PyMLPRegressor> PyClass<ml::PyMLPRegressor>::define() {
  using namespace ml::neural_network_classes;  // NOLINT: scoped to this definition
  // A separate call to mlp_settings builds a fresh tuple for this class, so a setting added there
  // reaches both classes, while the two signature texts have to be edited by hand.
  return ml::form::configured_class<ml::PyMLPRegressor, misc::MLPRegressor, &mlp_fixed>(
      {kMlpRegressorDoc,
       "MLPRegressor(hidden_layer_sizes=None, activation=\"relu\", solver=\"adam\", alpha=1e-4, "
       "learning_rate_init=0.001, max_iter=200, random_state=None)"},
      mlp_settings());
}

}  // namespace verided::py
