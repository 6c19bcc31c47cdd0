/*
 * Trains fully connected networks by mini-batch gradient descent and uses them for classification
 * and regression. A fit checks its input, builds a target matrix, draws the starting weights and
 * hands both to mlp::train, which runs forward_rows, batch_loss and backward_rows on each batch
 * and then updates the layers in place. Those three steps communicate through one Workspace and
 * must run in that order. A single random generator supplies the weights and then the epoch
 * shuffles, so the order of draws decides the fitted model. Prediction reuses forward_rows, and
 * must be given the same activation and output kind as training.
 */
#include "ml/misc/mlp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "ml/core/checks.hpp"
#include "ml/core/fitted_finite.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/misc/estimators.hpp"
#include "ml/misc/internal/eigen_views.hpp"
#include "ml/misc/internal/numeric.hpp"
#include "ml/misc/naive_bayes.hpp"

namespace verided::ml::misc {

namespace {

using internal::kLn2Pi;
using internal::kMinusInf;

using core::Matrix;
using core::MatrixView;
using core::VectorView;
using internal::map_of;
using internal::RowMajor;
using Block = Eigen::Block<RowMajor>;
using BiasMap = Eigen::Map<Eigen::RowVectorXd>;
using ConstBiasMap = Eigen::Map<const Eigen::RowVectorXd>;

// Stays within [0, 1] at the extremes: for z = -1000 the exponential is infinite and the result 0,
// for z = 1000 it is 0 and the result 1. NaN passes through.
double logistic(double z) { return 1.0 / (std::exp(-z) + 1.0); }

// Applied to hidden layers only; the last layer goes through apply_output.
double hidden(MlpHiddenActivation activation, double z) {
  switch (activation) {
    case MlpHiddenActivation::Relu: return z > 0.0 ? z : 0.0;  // NaN too gives 0
    case MlpHiddenActivation::Tanh: return std::tanh(z);
    default: return logistic(z);
  }
}

// The derivative taken from the pre-activation, not from the stored output.
double hidden_derivative(MlpHiddenActivation activation, double z) {
  switch (activation) {
    // ReLU has no derivative at 0; this takes 0 there, so a unit with z = 0 passes no error back.
    case MlpHiddenActivation::Relu: return z > 0.0 ? 1.0 : 0.0;
    case MlpHiddenActivation::Tanh: {
      const double t = std::tanh(z);
      return 1.0 - t * t;
    }
    default: {
      const double s = logistic(z);
      return s * (1.0 - s);
    }
  }
}

// Turns the last layer's sums into outputs, in place. Logistic works on each entry alone. Plain
// depends on the width: a single column is left as it is, for regression, while two or more
// columns become a softmax over each row, for three or more classes.
template <class Rows>
void apply_output(Rows&& z, MlpOutput output) {
  if (output == MlpOutput::Logistic) {
    z = z.unaryExpr([](double v) { return logistic(v); });
    return;
  }
  if (z.cols() < 2) return;
  for (Eigen::Index i = 0; i < z.rows(); ++i) {
    // Subtracting the row's largest entry leaves the softmax unchanged but keeps the exponentials
    // at 1 or below. For {1000, 1001} the direct form gives inf / inf, whereas this gives about
    // 0.269 and 0.731.
    double top = -std::numeric_limits<double>::infinity();
    for (Eigen::Index j = 0; j < z.cols(); ++j) {
      if (z(i, j) > top) top = z(i, j);
    }
    double total = 0.0;
    for (Eigen::Index j = 0; j < z.cols(); ++j) {
      z(i, j) = std::exp(z(i, j) - top);
      total += z(i, j);
    }
    for (Eigen::Index j = 0; j < z.cols(); ++j) z(i, j) /= total;
  }
}

// The buffers of one fit: every activation, pre-activation, back-propagated error and
// gradient is allocated once, for the largest batch, and reused by every batch.
struct Workspace {
  // Entry 0 holds the input rows and entry l + 1 the output of layer l, so the index is one ahead
  // of that in the other vectors.
  std::vector<RowMajor> activations;      // L + 1, batch × size
  // The weighted sums before the activation function, kept because backward_rows takes the hidden
  // derivative from them.
  std::vector<RowMajor> pre_activations;  // L
  // The error of each layer with respect to its pre-activations, one row per sample and not yet
  // averaged over the batch.
  std::vector<RowMajor> deltas;           // L
  // Averaged over the batch by backward_rows; train then adds the L2 term to them in place.
  std::vector<RowMajor> weight_gradients;
  std::vector<Eigen::RowVectorXd> bias_gradients;
  RowMajor targets;

  // Needs at least one layer, as the width of the last one sizes targets. The buffers are not
  // cleared here: each is written for the current rows before it is read.
  Workspace(const std::vector<MlpLayer>& layers, Eigen::Index batch, Eigen::Index inputs) {
    activations.emplace_back(batch, inputs);
    for (const auto& layer : layers) {
      const auto in = static_cast<Eigen::Index>(layer.weights.rows());
      const auto out = static_cast<Eigen::Index>(layer.weights.cols());
      activations.emplace_back(batch, out);
      pre_activations.emplace_back(batch, out);
      deltas.emplace_back(batch, out);
      weight_gradients.emplace_back(in, out);
      bias_gradients.emplace_back(out);
    }
    targets.resize(batch, layers.back().weights.cols());
  }
};

// Runs the first rows rows of activations[0] through all layers. The last batch of an epoch can be
// shorter than the buffers, and topRows keeps the stale rows below it out of the work: 450 samples
// in batches of 200 give 200, 200 and 50.
void forward_rows(const std::vector<MlpLayer>& layers, Workspace& work, Eigen::Index rows,
                  MlpHiddenActivation activation, MlpOutput output) {
  const std::size_t count = layers.size();
  for (std::size_t l = 0; l < count; ++l) {
    auto z = work.pre_activations[l].topRows(rows);
    // Samples are rows, so inputs multiply the weights from the left, and a layer's weight matrix
    // is inputs × outputs.
    z.noalias() = work.activations[l].topRows(rows) * map_of(layers[l].weights);
    z.rowwise() +=
        ConstBiasMap(layers[l].bias.data(), static_cast<Eigen::Index>(layers[l].bias.size()));
    auto a = work.activations[l + 1].topRows(rows);
    if (l + 1 < count) {
      a = z.unaryExpr([activation](double v) { return hidden(activation, v); });
    } else {
      // The sums are copied first because apply_output overwrites its argument.
      a = z;
      apply_output(a, output);
    }
  }
}

// Returns the sum over the batch, not the mean; train divides by the sample count once per epoch.
// The L2 penalty is not part of it.
double batch_loss(const Eigen::Ref<const RowMajor>& o, const Eigen::Ref<const RowMajor>& y,
                  MlpLoss loss) {
  constexpr double kLow = 1e-15, kHigh = 0.999999999999999;
  double total = 0.0;
  for (Eigen::Index i = 0; i < o.rows(); ++i) {
    for (Eigen::Index j = 0; j < o.cols(); ++j) {
      const double out = o(i, j), target = y(i, j);
      switch (loss) {
        case MlpLoss::SquaredError: total += (out - target) * (out - target); break;
        case MlpLoss::BinaryCrossEntropy: {
          // Clipping keeps both logarithms finite: an output of 0 for a target of 1 costs about
          // 34.5 instead of infinity. NaN is passed on by hand because std::max(kLow, NaN) returns
          // kLow and would hide a broken network behind a finite loss.
          const double p = std::isnan(out) ? out : std::min(kHigh, std::max(kLow, out));
          total += -(target * std::log(p) + (1.0 - target) * std::log(1.0 - p));
          break;
        }
        case MlpLoss::CategoricalCrossEntropy:
          // Entries with target 0 add nothing, so just the true class's probability counts.
          if (target > 0.0) {
            const double p = std::isnan(out) ? out : std::min(1.0, std::max(kLow, out));
            total += -target * std::log(p);
          }
          break;
      }
    }
  }
  return total;
}

// Computes the gradients from the last forward pass, from the output layer back to the first. It
// reads the weights that pass used, so they must not be updated until it has returned.
void backward_rows(const std::vector<MlpLayer>& layers, Workspace& work, Eigen::Index rows,
                   MlpHiddenActivation activation) {
  const std::size_t count = layers.size();
  const double m = static_cast<double>(rows);
  // Output minus target is the exact derivative for a logistic output with binary cross-entropy
  // and for softmax with categorical cross-entropy. For squared error it leaves out the constant
  // factor 2.
  work.deltas[count - 1].topRows(rows) =
      work.activations[count].topRows(rows) - work.targets.topRows(rows);
  // The index is unsigned, so it is tested before being decremented; the body sees count - 1 down
  // to 0.
  for (std::size_t l = count; l-- > 0;) {
    const auto delta = work.deltas[l].topRows(rows);
    work.weight_gradients[l].noalias() = work.activations[l].topRows(rows).transpose() * delta;
    work.weight_gradients[l] /= m;
    work.bias_gradients[l] = delta.colwise().sum() / m;
    // Below layer 0 is the input itself, which has no weights to pass an error to.
    if (l == 0) break;
    auto previous = work.deltas[l - 1].topRows(rows);
    // Each unit's error is that of the units it feeds, weighted by the connecting weights, then
    // multiplied by the slope of its own activation.
    previous.noalias() = delta * map_of(layers[l].weights).transpose();
    previous.array() *=
        work.pre_activations[l - 1]
            .topRows(rows)
            .unaryExpr([activation](double v) { return hidden_derivative(activation, v); })
            .array();
  }
}

// Consecutive epochs without an improvement of tol that training tolerates.
constexpr std::uint64_t kStallsAllowed = 10;

// Adam's running means of the gradient (first) and of its square (second), one instance per layer
// and shaped like its weights and bias. They last for the whole fit, across batches and epochs.
struct AdamMoments {
  RowMajor first_w, second_w;
  Eigen::RowVectorXd first_b, second_b;
};

// Once a squared gradient overflows, its second moment stays infinite (0.999 · inf) and the
// weight's every later step is 0 or NaN: the optimiser has stopped, though the weights are
// still finite. A regressor's output then keeps the input's magnitude (rows of 1e100 give
// predictions of 1e100 and more) and only looks like an answer, so the fit fails instead.
Result<void, MlError> check_moments(const std::vector<AdamMoments>& moments) {
  for (const AdamMoments& mo : moments) {
    if (!mo.second_w.allFinite() || !mo.second_b.allFinite() || !mo.first_w.allFinite() ||
        !mo.first_b.allFinite()) {
      // One infinite value is passed in place of the moment matrices so that check_fitted_finite
      // produces the error. The same name is reported whichever moment overflowed.
      const double overflowed = std::numeric_limits<double>::infinity();
      return core::check_fitted_finite({{"squared gradients", {&overflowed, 1}}});
    }
  }
  return {};
}

}  // namespace

// Any name other than "relu" and "tanh" selects the logistic function, without an error.
MlpHiddenActivation mlp_activation(const std::string& name) {
  if (name == "relu") return MlpHiddenActivation::Relu;
  if (name == "tanh") return MlpHiddenActivation::Tanh;
  return MlpHiddenActivation::Logistic;
}

// Any name other than "sgd" selects Adam.
MlpSolver mlp_solver(const std::string& name) {
  return name == "sgd" ? MlpSolver::Sgd : MlpSolver::Adam;
}

namespace mlp {

// Draws weights uniformly between -limit and limit, where the limit shrinks as the layer grows,
// and starts the biases at 0. With 4 inputs and 2 outputs the limit is sqrt(6 / 6) = 1, and a draw
// of 0.75 gives the weight 0.5. One draw is used per weight, so a change in the loop order changes
// the model obtained from a given seed.
MlpLayer init_layer(std::size_t fan_in, std::size_t fan_out, core::ChaChaRng& rng) {
  const double limit = std::sqrt(6.0 / static_cast<double>(fan_in + fan_out));
  MlpLayer layer{Matrix(fan_in, fan_out), std::vector<double>(fan_out, 0.0)};
  for (double& w : layer.weights.values()) {
    const double u = core::draws::uniform_f64(rng);
    w = ((u * 2.0) * limit) - limit;
  }
  return layer;
}

// Treats all of x as a single batch, so the buffers grow with the number of rows.
Matrix predict(const std::vector<MlpLayer>& layers, MatrixView x, MlpHiddenActivation activation,
               MlpOutput output) {
  const auto rows = static_cast<Eigen::Index>(x.rows);
  Workspace work(layers, rows, static_cast<Eigen::Index>(x.cols));
  work.activations[0] = internal::copy_of(x);
  forward_rows(layers, work, rows, activation, output);
  return internal::to_matrix(work.activations.back());
}

// Updates layers in place and returns a count of epochs. An interrupt also ends in a plain count,
// with the layers partly trained, so callers must test interrupt_requested afterwards. An error is
// returned when Adam's moments overflow.
Result<std::uint64_t, MlError> train(std::vector<MlpLayer>& layers, MatrixView x,
                                     MatrixView targets, const MlpTrainSettings& settings,
                                     MlpOutput output, MlpLoss loss, core::ChaChaRng& rng) {
  const std::size_t n = x.rows;
  if (settings.max_iter == 0 || n == 0) return std::uint64_t{0};
  // The default batch is 200 samples, or all of them if there are fewer. A requested size is then
  // held between 1 and n: for n = 50, a request of 0 becomes 1 and one of 500 becomes 50. A batch
  // of 0 would keep the loop below from advancing.
  const std::uint64_t wanted = settings.batch_size.value_or(std::min<std::uint64_t>(n, 200));
  const std::size_t batch =
      static_cast<std::size_t>(std::min<std::uint64_t>(n, std::max<std::uint64_t>(1, wanted)));
  Workspace work(layers, static_cast<Eigen::Index>(batch), static_cast<Eigen::Index>(x.cols));

  const bool adam = settings.solver == MlpSolver::Adam;
  std::vector<AdamMoments> moments;
  if (adam) {
    for (const auto& layer : layers) {
      const auto in = static_cast<Eigen::Index>(layer.weights.rows());
      const auto out = static_cast<Eigen::Index>(layer.weights.cols());
      moments.push_back({RowMajor::Zero(in, out), RowMajor::Zero(in, out),
                         Eigen::RowVectorXd::Zero(out), Eigen::RowVectorXd::Zero(out)});
    }
  }
  const double rate = settings.learning_rate_init, alpha = settings.alpha;
  // Counts Adam updates, that is batches over all epochs, and stays 0 under SGD.
  std::uint64_t step = 0;
  // Starting at infinity lets the first finite loss count as an improvement.
  double best = std::numeric_limits<double>::infinity();
  std::uint64_t stalled = 0;
  std::vector<std::size_t> order(n);
  std::uint64_t epoch = 0;
  for (;; ++epoch) {
    // The fits below turn a stop here into their interrupted error.
    if (core::interrupt_requested()) break;
    // Starting again from 0..n-1 makes an epoch's order depend on the generator alone, not on the
    // previous epoch's order.
    std::iota(order.begin(), order.end(), std::size_t{0});
    core::draws::shuffle(rng, order);
    double sum = 0.0;
    for (std::size_t start = 0; start < n; start += batch) {
      // Every batch, not only every epoch: an epoch of a wide net on many rows is long.
      if (core::interrupt_requested()) return epoch;
      const std::size_t length = std::min(batch, n - start);
      const auto rows = static_cast<Eigen::Index>(length);
      // Gathers the shuffled rows into the top of the buffers, inputs and targets by the same
      // index so that they stay paired.
      for (std::size_t r = 0; r < length; ++r) {
        const std::size_t i = order[start + r];
        for (std::size_t j = 0; j < x.cols; ++j) work.activations[0](r, j) = x(i, j);
        for (std::size_t j = 0; j < targets.cols; ++j) work.targets(r, j) = targets(i, j);
      }
      forward_rows(layers, work, rows, settings.activation, output);
      const double batch_total =
          batch_loss(work.activations.back().topRows(rows), work.targets.topRows(rows), loss);
      // Batches enter by their total, so after the division by n a short last batch weighs no more
      // than its samples. Each batch is measured before its own update.
      sum += batch_total / static_cast<double>(length) * static_cast<double>(length);
      backward_rows(layers, work, rows, settings.activation);
      if (adam) ++step;
      const double t = static_cast<double>(step);
      // Corrects for the moments starting at 0. At step 1, c1 is 0.1 and c2 is 0.001, so the
      // corrected moments are g and g², and the step is close to rate in size whatever the
      // gradient. step is raised before this because at 0 both factors would be 0 and Adam would
      // divide by them.
      const double c1 = 1.0 - std::pow(0.9, t), c2 = 1.0 - std::pow(0.999, t);
      for (std::size_t l = 0; l < layers.size(); ++l) {
        // A view onto the layer's own storage, so the updates below change the model directly.
        auto weights = map_of(layers[l].weights);
        BiasMap bias(layers[l].bias.data(), static_cast<Eigen::Index>(layers[l].bias.size()));
        // The L2 term is neither divided by the batch size nor applied to the bias.
        RowMajor& g = work.weight_gradients[l];
        // g refers to the workspace buffer, which backward_rows overwrites for the next batch, so
        // the term does not pile up. A weight of 2 with alpha 0.01 adds 0.02.
        g += weights * alpha;
        const auto& gb = work.bias_gradients[l];
        if (!adam) {
          weights -= g * rate;
          bias -= gb * rate;
          continue;
        }
        auto& mo = moments[l];
        // The long constants are 1 - 0.9 and 1 - 0.999 as computed in double precision. Rounding
        // them to 0.1 and 0.001 would change the last digits of the fitted weights.
        mo.first_w = mo.first_w * 0.9 + g * 0.09999999999999998;
        mo.first_b = mo.first_b * 0.9 + gb * 0.09999999999999998;
        mo.second_w = mo.second_w * 0.999 + g.cwiseProduct(g) * 0.0010000000000000009;
        mo.second_b = mo.second_b * 0.999 + gb.cwiseProduct(gb) * 0.0010000000000000009;
        // The 1e-8 keeps the division defined where the second moment is 0, as for a weight that
        // has had no gradient so far.
        weights.array() -=
            ((mo.first_w.array() / c1) / ((mo.second_w.array() / c2).sqrt() + 1e-8)) * rate;
        bias.array() -=
            ((mo.first_b.array() / c1) / ((mo.second_b.array() / c2).sqrt() + 1e-8)) * rate;
      }
      if (adam) {
        // Checked after each batch, so the fit ends at the update that overflowed instead of
        // training on.
        if (auto finite = check_moments(moments); !finite) return unexpected(finite.error());
      }
    }
    const double epoch_loss = sum / static_cast<double>(n);
    // A stall is an epoch that does not beat the best by tol (a NaN loss beats nothing).
    // One epoch whose loss lands near the best is no sign of convergence: on saturated
    // outputs the losses come in steps and repeat long before the fit has settled.
    stalled = epoch_loss <= best - settings.tol ? 0 : stalled + 1;
    // best follows even gains too small to end a stall. With tol 0.0001 and best 0.5, a loss of
    // 0.49995 counts as a stall yet becomes the new best, so the next epoch has to beat that.
    if (epoch_loss < best) best = epoch_loss;
    // The comparison is strict, so the eleventh stalled epoch in a row ends training.
    if (stalled > kStallsAllowed) break;
    // Equality is enough because a max_iter of 0 has already returned at the top.
    if (epoch + 1 == settings.max_iter) break;
  }
  return epoch + 1;
}

// Two classes share one column, which is 1 for the greater class: with classes {3, 7}, label 7
// gives 1 and label 3 gives 0. More classes get a column each: with {0, 5, 9}, label 5 sets the
// middle one. Columns follow the order of classes, which predict relies on to map them back to
// labels.
Matrix one_hot_targets(VectorView y, const std::vector<double>& classes) {
  const bool binary = classes.size() == 2;
  Matrix targets(y.size, binary ? 1 : classes.size());
  for (std::size_t i = 0; i < y.size; ++i) {
    if (binary) {
      targets(i, 0) = std::abs(y[i] - classes[1]) < 1e-10 ? 1.0 : 0.0;
      continue;
    }
    for (std::size_t c = 0; c < classes.size(); ++c) {
      if (std::abs(y[i] - classes[c]) < 1e-10) {
        targets(i, c) = 1.0;
        break;
      }
    }
  }
  return targets;
}

}  // namespace mlp

namespace {

// The checks both fits share, made before any weight is drawn. The first failure is returned.
Result<void, MlError> check_mlp(const MlpConfig& config, MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return ok;
  if (auto ok = core::check_finite(x); !ok) return ok;
  if (config.hidden_layer_sizes.empty()) {
    return unexpected(
        MlError::invalid_parameter("hidden_layer_sizes", "must have at least one hidden layer"));
  }
  for (std::size_t i = 0; i < config.hidden_layer_sizes.size(); ++i) {
    if (config.hidden_layer_sizes[i] == 0) {
      return unexpected(
          MlError::invalid_parameter("hidden_layer_sizes", fmt::format("layer {} has size 0", i)));
    }
  }
  if (config.alpha < 0.0) return unexpected(MlError::invalid_parameter("alpha", "must be >= 0"));
  if (config.learning_rate_init <= 0.0) {
    return unexpected(MlError::invalid_parameter("learning_rate_init", "must be > 0"));
  }
  // A negative count from a parameter map would otherwise train for ~2^64 epochs.
  return core::check_count("max_iter", config.max_iter);
}

// Lists the widths from input to output and makes one layer per neighbouring pair: 4 inputs,
// hidden sizes {8, 3} and 1 output give 4 × 8, 8 × 3 and 3 × 1. Layers are drawn in that order
// from the shared generator.
std::vector<MlpLayer> initial_layers(const MlpConfig& config, std::size_t inputs,
                                     std::size_t outputs, core::ChaChaRng& rng) {
  std::vector<std::size_t> sizes = {inputs};
  for (auto units : config.hidden_layer_sizes) sizes.push_back(static_cast<std::size_t>(units));
  sizes.push_back(outputs);
  std::vector<MlpLayer> layers;
  for (std::size_t l = 0; l + 1 < sizes.size(); ++l) {
    layers.push_back(mlp::init_layer(sizes[l], sizes[l + 1], rng));
  }
  return layers;
}

// Expects a config that check_mlp has accepted, since the cast would turn a negative max_iter into
// a huge count.
MlpTrainSettings settings_of(const MlpConfig& config) {
  return {.batch_size = config.batch_size,
          .max_iter = static_cast<std::uint64_t>(config.max_iter),
          .tol = config.tol,
          .learning_rate_init = config.learning_rate_init,
          .alpha = config.alpha,
          .solver = mlp_solver(config.solver),
          .activation = mlp_activation(config.activation)};
}

}  // namespace

// Two classes are trained as a single logistic output with binary cross-entropy, more classes as a
// softmax with one output each. predict_proba makes the same choice from classes.size(), so the
// two must change together.
Result<FittedMLPClassifier, MlError> fit_mlp_classifier(const MlpConfig& config, MatrixView x,
                                                        VectorView y) {
  if (auto ok = check_mlp(config, x, y); !ok) return unexpected(ok.error());
  std::vector<double> classes = y.to_vector();
  // NaN labels sort last (std::sort under plain < is undefined with NaN); as NaN equals
  // nothing, each stays a class of its own that no target row matches.
  std::sort(classes.begin(), classes.end(),
            [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  if (classes.size() < 2) {
    return unexpected(MlError::invalid_input("MLPClassifier requires at least 2 classes"));
  }
  const bool binary = classes.size() == 2;
  const Matrix targets = mlp::one_hot_targets(y, classes);
  // This generator first draws the weights and then, inside train, shuffles the epochs.
  auto rng = core::make_rng(config.random_state);
  FittedMLPClassifier model;
  model.layers = initial_layers(config, x.cols, targets.cols(), rng);
  const auto epochs = mlp::train(model.layers, x, targets, settings_of(config),
                                 binary ? MlpOutput::Logistic : MlpOutput::Plain,
                                 binary ? MlpLoss::BinaryCrossEntropy : MlpLoss::CategoricalCrossEntropy, rng);
  if (!epochs) return unexpected(epochs.error());
  // train reports an interrupt as an ordinary count, so it is turned into an error here and a
  // partly trained model is not returned.
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(*epochs));
  model.classes = std::move(classes);
  model.n_features = x.cols;
  model.activation = mlp_activation(config.activation);
  return model;
}

// Trains one unbounded output on squared error. The target values are used as given, without
// scaling.
Result<FittedMLPRegressor, MlError> fit_mlp_regressor(const MlpConfig& config, MatrixView x,
                                                      VectorView y) {
  if (auto ok = check_mlp(config, x, y); !ok) return unexpected(ok.error());
  // Views y as a matrix of one column whose rows lie y.stride apart, so a strided vector is read
  // correctly.
  const Matrix targets = Matrix::copy_of(MatrixView(y.data, y.size, 1, y.stride, 1));
  auto rng = core::make_rng(config.random_state);
  FittedMLPRegressor model;
  model.layers = initial_layers(config, x.cols, 1, rng);
  const auto epochs =
      mlp::train(model.layers, x, targets, settings_of(config), MlpOutput::Plain, MlpLoss::SquaredError, rng);
  if (!epochs) return unexpected(epochs.error());
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(*epochs));
  model.n_features = x.cols;
  model.activation = mlp_activation(config.activation);
  return model;
}

// Column i belongs to classes[i]. With two classes the network gives just the greater one's
// probability, and the other is its complement: an output of 0.8 becomes {0.2, 0.8}.
Result<Matrix, MlError> FittedMLPClassifier::predict_proba(MatrixView x) const {
  if (auto ok = check_features(n_features, x.cols); !ok) return unexpected(ok.error());
  const bool binary = classes.size() == 2;
  Matrix out = mlp::predict(layers, x, activation, binary ? MlpOutput::Logistic : MlpOutput::Plain);
  if (!binary) return out;
  Matrix proba(x.rows, 2);
  for (std::size_t i = 0; i < x.rows; ++i) {
    proba(i, 0) = 1.0 - out(i, 0);
    proba(i, 1) = out(i, 0);
  }
  return proba;
}

// Takes the most probable class of each row. The strict comparison keeps the first of equal
// columns, so a 0.5 / 0.5 row gets the smaller label.
Result<std::vector<double>, MlError> FittedMLPClassifier::predict(MatrixView x) const {
  auto proba = predict_proba(x);
  if (!proba) return unexpected(proba.error());
  std::vector<double> labels(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i) {
    std::size_t best = 0;
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < classes.size(); ++c) {
      if ((*proba)(i, c) > top) {
        top = (*proba)(i, c);
        best = c;
      }
    }
    labels[i] = classes[best];
  }
  return labels;
}

// The network has a single output, and Plain leaves one column unchanged, so column 0 is the
// prediction itself.
Result<std::vector<double>, MlError> FittedMLPRegressor::predict(MatrixView x) const {
  if (auto ok = check_features(n_features, x.cols); !ok) return unexpected(ok.error());
  const Matrix out = mlp::predict(layers, x, activation, MlpOutput::Plain);
  std::vector<double> values(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i) values[i] = out(i, 0);
  return values;
}

// Selected by the type of the unnamed first argument. The fit options are not read.
Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(MLPClassifierType,
                                                             const MlpConfig& config, MatrixView x,
                                                             VectorView y,
                                                             const core::FitOptions&) {
  return internal::boxed(fit_mlp_classifier(config, x, y));
}

Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(MLPRegressorType,
                                                             const MlpConfig& config, MatrixView x,
                                                             VectorView y,
                                                             const core::FitOptions&) {
  return internal::boxed(fit_mlp_regressor(config, x, y));
}

}  // namespace verided::ml::misc
