/*
 * Turns one-dimensional decision values into two-class probabilities. Fitting produces either one
 * calibrator on all samples or one per consecutive chunk, each a sigmoid or an isotonic fit as the
 * method string selects. Prediction asks every stored calibrator about a value and averages the
 * answers. The matrix-based entry points check for a single column and then work on column 0.
 */
#include "ml/misc/calibration.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ml/core/checks.hpp"
#include "ml/misc/estimators.hpp"

namespace verided::ml::misc {

namespace {

Result<void, MlError> check_decision_column(std::size_t cols) {
  if (cols == 1) return {};
  return unexpected(MlError::shape_mismatch("1 feature (decision function values)",
                                            fmt::format("{} features", cols)));
}

// A view of samples begin up to but not including end, sharing the storage of v. The offset counts
// in strides: begin 4 with stride 3 starts 12 elements on.
core::VectorView slice(core::VectorView v, std::size_t begin, std::size_t end) {
  return {v.data + static_cast<std::ptrdiff_t>(begin) * v.stride, end - begin, v.stride};
}

// Any method string other than "isotonic" gets the sigmoid.
Result<Calibrator, MlError> fit_calibrator(const std::string& method, core::VectorView d,
                                           core::VectorView y) {
  if (method == "isotonic") {
    auto fitted = fit_isotonic({true, OutOfBounds::Clip}, d, y);
    if (!fitted) return unexpected(fitted.error());
    return Calibrator(std::move(*fitted));
  }
  auto fitted = fit_sigmoid_calibrator(d, y);
  if (!fitted) return unexpected(fitted.error());
  return Calibrator(*fitted);
}

}  // namespace

// Fits p = 1 / (1 + exp(-(a * d + b))) by Newton steps on the log loss. Reads y at each index of
// d, so y must be at least as long; fit_calibrated ensures this.
Result<SigmoidCalibrator, MlError> fit_sigmoid_calibrator(core::VectorView d, core::VectorView y) {
  const std::size_t n = d.size;
  if (n == 0) return unexpected(MlError::invalid_input("empty decision values"));
  std::size_t positives = 0;
  for (std::size_t i = 0; i < n; ++i) positives += y[i] > 0.5 ? 1 : 0;
  const double n_pos = static_cast<double>(positives);
  const double n_neg = static_cast<double>(n - positives);
  // The targets are pulled inside 0 and 1, so perfectly separated classes still have a finite best
  // slope. Three positives and one negative give 4 / 5 = 0.8 and 1 / 3.
  const double t_pos = (n_pos + 1.0) / (n_pos + 2.0), t_neg = 1.0 / (n_neg + 2.0);
  // The slope is fitted on the decisions over their largest magnitude and given back in
  // their units: the Newton steps' floors and stops are absolute, and on decisions of 1e-10
  // (whose slope is 1e10) they stopped the fit at its start.
  double scale = 0.0;
  for (std::size_t i = 0; i < n; ++i) scale = std::max(scale, std::abs(d[i]));
  // Decisions that are all zero, or that include an infinity, are left unscaled.
  if (!(scale > 0.0) || !std::isfinite(scale)) scale = 1.0;
  double a = 0.0, b = std::log((n_neg + 1.0) / (n_pos + 1.0));
  for (int step = 0; step < 100; ++step) {
    double ga = 0, gb = 0, haa = 1e-12, hbb = 1e-12, hab = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double di = d[i] / scale;
      double p = 1.0 / (1.0 + std::exp(-(a * di + b)));
      // For large exponents p rounds to exactly 0 or 1, which would make the weight w zero and
      // drop the sample from the curvature sums.
      p = std::clamp(p, 1e-15, 0.999999999999999);
      const double w = p * (1.0 - p);
      const double r = p - (y[i] > 0.5 ? t_pos : t_neg);
      ga += r * di;
      gb += r;
      haa += w * di * di;
      hbb += w;
      hab += w * di;
    }
    // The 1e-12 starting values of haa and hbb keep this above zero even if every decision is 0.
    // In that case ga and hab are 0 too, so the slope stays 0 and only b moves.
    const double det = haa * hbb - hab * hab;
    if (std::abs(det) < 1e-30) break;
    const double da = -(hbb * ga - hab * gb) / det;
    const double db = -(haa * gb - hab * ga) / det;
    // Tested before the step is applied, so a negligible last step is dropped.
    if (std::abs(da) < 1e-10 && std::abs(db) < 1e-10) break;
    a += da;
    b += db;
  }
  // Only the slope is rescaled: a * (d / scale) equals (a / scale) * d, and b does not depend on
  // the units of d.
  return SigmoidCalibrator{a / scale, b};
}

Result<FittedCalibratedClassifier, MlError> fit_calibrated(const CalibratedClassifierConfig& config,
                                                           core::VectorView d, core::VectorView y) {
  if (d.size != y.size) {
    return unexpected(MlError::shape_mismatch(fmt::format("decision_values has {} samples", d.size),
                                              fmt::format("y has {} samples", y.size)));
  }
  const std::size_t n = d.size;
  if (n == 0) return unexpected(MlError::invalid_input("decision_values has 0 samples"));
  std::vector<Calibrator> calibrators;
  // The cv < 2 test comes first, so a negative cv never reaches the unsigned cast. Past this point
  // each chunk holds at least one sample.
  if (config.cv < 2 || n < static_cast<std::size_t>(config.cv)) {
    auto one = fit_calibrator(config.method, d, y);
    if (!one) return unexpected(one.error());
    calibrators.push_back(std::move(*one));
  } else {
    const auto chunks = static_cast<std::size_t>(config.cv);
    const std::size_t length = n / chunks;
    for (std::size_t i = 0; i < chunks; ++i) {
      // The last chunk takes the remainder: 11 samples with cv 3 split into 0-3, 3-6 and 6-11,
      // ends excluded. Sample order therefore decides which calibrator sees what.
      const std::size_t begin = i * length, end = i + 1 == chunks ? n : begin + length;
      auto one = fit_calibrator(config.method, slice(d, begin, end), slice(y, begin, end));
      // One failing chunk fails the whole fit, so no partial set of calibrators is returned.
      if (!one) return unexpected(one.error());
      calibrators.push_back(std::move(*one));
    }
  }
  return FittedCalibratedClassifier(std::move(calibrators));
}

// Needs at least one calibrator for the division below, which a successful fit_calibrated
// provides. Two calibrators answering 0.6 and 0.8 give the row 0.3, 0.7.
core::Matrix FittedCalibratedClassifier::predict_proba(core::VectorView d) const {
  core::Matrix out(d.size, 2);
  for (std::size_t i = 0; i < d.size; ++i) {
    double total = 0.0;
    for (const auto& calibrator : calibrators_) {
      if (const auto* s = std::get_if<SigmoidCalibrator>(&calibrator)) {
        total += 1.0 / (std::exp(-(s->a * d[i] + s->b)) + 1.0);
      } else {
        // An isotonic failure (it has no knots) counts as no information.
        const auto p = std::get<FittedIsotonicRegression>(calibrator).predict_one(d[i]);
        // Isotonic values follow the y they were fitted on, which is not limited to 0 and 1 here,
        // hence the clamp.
        total += p ? std::clamp(*p, 0.0, 1.0) : 0.5;
      }
    }
    const double p = total / static_cast<double>(calibrators_.size());
    out(i, 0) = 1.0 - p;
    out(i, 1) = p;
  }
  return out;
}

Result<std::vector<double>, MlError> FittedCalibratedClassifier::predict(core::MatrixView x) const {
  if (auto ok = check_decision_column(x.cols); !ok) return unexpected(ok.error());
  const auto proba = predict_proba(x.col(0));
  std::vector<double> labels(x.rows);
  // A tie at exactly 0.5 goes to 1.0. The labels are 1.0 and 0.0 whatever values y had in
  // training.
  for (std::size_t i = 0; i < x.rows; ++i) labels[i] = proba(i, 1) >= 0.5 ? 1.0 : 0.0;
  return labels;
}

Result<std::unique_ptr<core::FittedModel>, MlError> fit_calibrated_estimator(
    const CalibratedClassifierConfig& config, core::MatrixView x, core::VectorView y,
    const core::FitOptions&) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  // Must precede x.col(0), which would otherwise silently ignore further columns.
  if (auto ok = check_decision_column(x.cols); !ok) return unexpected(ok.error());
  auto fitted = fit_calibrated(config, x.col(0), y);
  if (!fitted) return unexpected(fitted.error());
  return std::make_unique<FittedCalibratedClassifier>(std::move(*fitted));
}

// The unnamed first argument only selects this overload by its type.
Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(
    CalibratedClassifierCVType, const CalibratedClassifierCVType::Config& config,
    core::MatrixView x, core::VectorView y, const core::FitOptions& options) {
  return fit_calibrated_estimator(config, x, y, options);
}

}  // namespace verided::ml::misc
