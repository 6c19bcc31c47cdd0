// A small regressor for the model-selection tests: it predicts x[i][0] + x[i][1] + offset,
// so a fixture decides each fold's error through its second column; its fit refuses
// training targets that lack any of the `required` values (a fit that fails on chosen folds
// only) and more than max_rows rows, and counts its fits. with_params reads "offset" (Float), "mode" (Str, "a" or
// "b", anything else refused) and "spare" (Float, read and never used).
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ml/core/checks.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/parallel_map.hpp"

namespace verided::ml::selection::testing {

using core::MlError;

// Sets the parallel map's thread count for a scope.
class ThreadCount {
 public:
  explicit ThreadCount(std::size_t threads) : saved_(core::parallel_thread_count()) {
    core::set_parallel_thread_count(threads);
  }
  ~ThreadCount() { core::set_parallel_thread_count(saved_); }

 private:
  std::size_t saved_;
};

class ProbeModel final : public core::FittedModel {
 public:
  explicit ProbeModel(double offset) : offset_(offset) {}
  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override {
    if (x.cols != 2) {
      return unexpected(MlError::shape_mismatch("2 features", fmt::format("{} features", x.cols)));
    }
    std::vector<double> out(x.rows);
    for (std::size_t i = 0; i < x.rows; ++i) out[i] = x(i, 0) + x(i, 1) + offset_;
    return out;
  }
  double offset() const { return offset_; }

 private:
  double offset_;
};

class ProbeRegressor final : public core::Estimator {
 public:
  double offset = 0.0;
  std::string mode = "a";
  double spare = 0.0;
  std::vector<double> required;
  std::size_t max_rows = SIZE_MAX;  // more training rows fail the fit
  std::shared_ptr<std::atomic<int>> fits = std::make_shared<std::atomic<int>>(0);

  Result<std::unique_ptr<core::FittedModel>, MlError> fit(core::MatrixView x, core::VectorView y,
                                                          const core::FitOptions&) const override {
    ++*fits;
    if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
    if (x.rows > max_rows) return unexpected(MlError::invalid_input(fmt::format("{} rows", x.rows)));
    for (double r : required) {
      bool seen = false;
      for (std::size_t i = 0; i < y.size && !seen; ++i) seen = y[i] == r;
      if (!seen) return unexpected(MlError::invalid_input(fmt::format("no target {}", r)));
    }
    return std::make_unique<ProbeModel>(offset);
  }
  core::ParamMap params() const override { return {{"mode", mode}, {"offset", offset}}; }
  Result<std::unique_ptr<core::Estimator>, MlError> with_params(
      const core::ParamMap& map) const override {
    auto next = std::make_unique<ProbeRegressor>(*this);
    if (auto ok = core::read_param(map, "offset", next->offset); !ok) return unexpected(ok.error());
    if (auto ok = core::read_param(map, "mode", next->mode); !ok) return unexpected(ok.error());
    if (auto ok = core::read_param(map, "spare", next->spare); !ok) return unexpected(ok.error());
    if (next->mode != "a" && next->mode != "b") {
      return unexpected(MlError::invalid_parameter("mode", fmt::format("unknown mode '{}'", next->mode)));
    }
    return next;
  }
  std::unique_ptr<core::Estimator> clone_box() const override {
    return std::make_unique<ProbeRegressor>(*this);
  }
  core::EstimatorKind kind() const override { return core::EstimatorKind::Regressor; }
};

// n rows: x = (i, error of the fold i falls in when n rows are cut into k unshuffled
// folds: fold j gives j + 1), y = i. ProbeRegressor with offset 0 then scores fold j with
// mean absolute error j + 1.
struct FoldErrorFixture {
  std::vector<double> x, y;
  FoldErrorFixture(std::size_t n, std::size_t k) {
    std::size_t start = 0;
    for (std::size_t j = 0; j < k; ++j) {
      const std::size_t size = n / k + (j < n % k ? 1 : 0);
      for (std::size_t i = start; i < start + size; ++i) {
        x.push_back(static_cast<double>(i));
        x.push_back(static_cast<double>(j + 1));
        y.push_back(static_cast<double>(i));
      }
      start += size;
    }
  }
  core::MatrixView xv() const { return core::MatrixView::row_major(x.data(), y.size(), 2); }
  core::VectorView yv() const { return core::VectorView(y); }
};

}  // namespace verided::ml::selection::testing
