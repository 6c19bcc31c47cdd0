// MLPClassifier and MLPRegressor: constructors that build the library's perceptron
// configuration, on the shared estimator form.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/python/ml/estimator_classes.hpp"
#include "bindings/python/ml/estimator_form.hpp"
#include "ml/misc/estimators.hpp"

namespace verided::py {

namespace ml {
namespace neural_network_classes {

namespace misc = ::verided::ml::misc;

// Exact, case-sensitive matches; the library keeps the option as its text.
PyResult<std::string> parse_mlp_activation(const std::string& given) {
  for (std::string_view word : {"relu", "tanh", "logistic"})
    if (given == word) return given;
  return std::unexpected(
      value_error(fmt::format("Unknown activation '{}': expected 'relu', 'tanh', or 'logistic'", given)));
}

PyResult<std::string> parse_mlp_solver(const std::string& given) {
  for (std::string_view word : {"sgd", "adam"})
    if (given == word) return given;
  return std::unexpected(value_error(fmt::format("Unknown solver '{}': expected 'adam' or 'sgd'", given)));
}

// Every argument has converted before the option texts are matched; activation first.
PyResult<misc::MlpConfig> mlp_config(std::optional<std::vector<std::uint64_t>> hidden_layer_sizes,
                                     const std::string& activation, const std::string& solver, double alpha,
                                     double learning_rate_init, std::uint64_t max_iter,
                                     std::optional<std::uint64_t> random_state) {
  auto parsed_activation = parse_mlp_activation(activation);
  if (!parsed_activation) return std::unexpected(parsed_activation.error());
  auto parsed_solver = parse_mlp_solver(solver);
  if (!parsed_solver) return std::unexpected(parsed_solver.error());
  misc::MlpConfig config;
  config.hidden_layer_sizes = hidden_layer_sizes.value_or(std::vector<std::uint64_t>{100});
  config.activation = std::move(*parsed_activation);
  config.solver = std::move(*parsed_solver);
  config.alpha = alpha;
  config.learning_rate_init = learning_rate_init;
  config.max_iter = form::iteration_limit(max_iter);
  config.tol = 1e-4;
  config.batch_size = std::nullopt;
  config.random_state = random_state;
  return config;
}

PyResult<PyMLPClassifier> make_mlp_classifier(std::optional<std::vector<std::uint64_t>> hidden_layer_sizes,
                                              std::string activation, std::string solver, double alpha,
                                              double learning_rate_init, std::uint64_t max_iter,
                                              std::optional<std::uint64_t> random_state) {
  auto config = mlp_config(std::move(hidden_layer_sizes), activation, solver, alpha, learning_rate_init, max_iter,
                           random_state);
  if (!config) return std::unexpected(config.error());
  return form::holding<MLPClassifierTag>(std::make_unique<misc::MLPClassifier>(std::move(*config)));
}

PyResult<PyMLPRegressor> make_mlp_regressor(std::optional<std::vector<std::uint64_t>> hidden_layer_sizes,
                                            std::string activation, std::string solver, double alpha,
                                            double learning_rate_init, std::uint64_t max_iter,
                                            std::optional<std::uint64_t> random_state) {
  auto config = mlp_config(std::move(hidden_layer_sizes), activation, solver, alpha, learning_rate_init, max_iter,
                           random_state);
  if (!config) return std::unexpected(config.error());
  return form::holding<MLPRegressorTag>(std::make_unique<misc::MLPRegressor>(std::move(*config)));
}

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

constexpr const char kMlpClassifierDoc[] = "Multi-Layer Perceptron classifier.\n" VERIDED_MLP_ARGS_DOC;
constexpr const char kMlpRegressorDoc[] = "Multi-Layer Perceptron regressor.\n" VERIDED_MLP_ARGS_DOC;

#undef VERIDED_MLP_ARGS_DOC

std::vector<Param> mlp_params() {
  return {arg("hidden_layer_sizes", none), arg("activation", "relu"), arg("solver", "adam"), arg("alpha", 0.0001),
          arg("learning_rate_init", 0.001), arg("max_iter", 200),     arg("random_state", none)};
}

}  // namespace neural_network_classes
}  // namespace ml

ClassDef<ml::PyMLPClassifier> PyClass<ml::PyMLPClassifier>::define() {
  using namespace ml::neural_network_classes;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::MLPClassifierTag, &make_mlp_classifier>(
      kMlpClassifierDoc,
      "MLPClassifier(hidden_layer_sizes=None, activation=\"relu\", solver=\"adam\", alpha=1e-4, "
      "learning_rate_init=0.001, max_iter=200, random_state=None)",
      mlp_params());
}
ClassDef<ml::PyMLPRegressor> PyClass<ml::PyMLPRegressor>::define() {
  using namespace ml::neural_network_classes;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::MLPRegressorTag, &make_mlp_regressor>(
      kMlpRegressorDoc,
      "MLPRegressor(hidden_layer_sizes=None, activation=\"relu\", solver=\"adam\", alpha=1e-4, "
      "learning_rate_init=0.001, max_iter=200, random_state=None)",
      mlp_params());
}

}  // namespace verided::py
