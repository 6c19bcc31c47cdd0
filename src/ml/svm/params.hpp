// The settings of the seven support vector machines and their parameter-map operations.
// Settings are stored unchanged and range-checked at fit. params() reports the numeric
// settings; apply() takes every key params() reports plus "kernel" (a Str of the four
// kernel names) and "gamma" (Float, or None for 1 / n_features), so a search's candidate is
// the configuration that is fitted. The linear machines take "C", "epsilon", "tol" and
// "max_iter" likewise.
#pragma once

#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"
#include "ml/svm/kernel.hpp"

namespace verided::ml::svm {

// The solver bound of a kernel machine's max_iter: 0 (the solver's own bound) for a
// negative or 0 setting.
inline std::uint64_t solver_bound(std::int64_t max_iter) {
  return max_iter > 0 ? static_cast<std::uint64_t>(max_iter) : 0;
}

// The warning of a kernel machine whose solver stopped at its bound, the bound named.
std::string early_stop_warning(std::size_t bound);

// The kernel part every kernel machine shares.
struct KernelConfig {
  std::optional<double> gamma;
  double coef0 = 0.0;
  std::uint32_t degree = 3;
  SvmKernel kernel = SvmKernel::Rbf;
  bool operator==(const KernelConfig&) const = default;
};

struct SvcConfig {
  double C = 1.0;
  double tol = 1e-3;
  // A negative (or 0) bound is no limit of the caller's: the solver then runs to its
  // tolerance, bounded only at max(10^7, 100·n) pairs. Reaching a bound keeps the model and
  // leaves a convergence warning.
  std::int64_t max_iter = -1;
  KernelConfig kernel;

  core::ParamMap params() const;  // C, coef0, degree, max_iter, tol
  Result<void, MlError> apply(const core::ParamMap& map);
  bool operator==(const SvcConfig&) const = default;
};

struct SvrConfig {
  double C = 1.0;
  double epsilon = 0.1;
  double tol = 1e-3;
  std::int64_t max_iter = -1;  // as SvcConfig: negative or 0 is no limit of the caller's
  KernelConfig kernel;

  core::ParamMap params() const;  // C, coef0, degree, epsilon, max_iter, tol
  Result<void, MlError> apply(const core::ParamMap& map);
  bool operator==(const SvrConfig&) const = default;
};

// NuSVC and OneClassSVM share these fields and maps.
struct NuSvcConfig {
  double nu = 0.5;
  double tol = 1e-3;
  std::int64_t max_iter = -1;  // as SvcConfig
  KernelConfig kernel;

  core::ParamMap params() const;  // coef0, degree, max_iter, nu, tol
  Result<void, MlError> apply(const core::ParamMap& map);
  bool operator==(const NuSvcConfig&) const = default;
};

struct NuSvrConfig {
  double nu = 0.5;
  double C = 1.0;
  double tol = 1e-3;
  std::int64_t max_iter = -1;  // as SvcConfig
  KernelConfig kernel;

  core::ParamMap params() const;  // C, coef0, degree, max_iter, nu, tol
  Result<void, MlError> apply(const core::ParamMap& map);
  bool operator==(const NuSvrConfig&) const = default;
};

struct LinearSvcConfig {
  double C = 1.0;
  double tol = 1e-4;
  std::uint64_t max_iter = 1000;

  core::ParamMap params() const;  // C, max_iter, tol
  Result<void, MlError> apply(const core::ParamMap& map);
  bool operator==(const LinearSvcConfig&) const = default;
};

struct LinearSvrConfig {
  double C = 1.0;
  double epsilon = 0.0;
  double tol = 1e-4;
  std::uint64_t max_iter = 1000;

  core::ParamMap params() const;  // C, epsilon, max_iter, tol
  Result<void, MlError> apply(const core::ParamMap& map);
  bool operator==(const LinearSvrConfig&) const = default;
};

// InvalidParameter "C" / "must be > 0" unless value > 0 (NaN fails); likewise for any
// positive-only setting.
Result<void, MlError> check_positive(std::string_view name, double value);

}  // namespace verided::ml::svm
