/*
 * Turns the settings structs of the support vector machines into parameter maps and back. Each
 * params() builds a map from the current fields, and each apply() reads its keys one after another
 * into a copy, which replaces the object only once every read has succeeded. A failed apply()
 * therefore returns the first error met and leaves the settings as they were. The kernel machines
 * share read_kernel and put_kernel, while the linear ones convert their unsigned max_iter through
 * as_int and read_count.
 */
#include "ml/svm/params.hpp"

#include "ml/core/checks.hpp"

#include <limits>
#include <string>

#include <fmt/format.h>

namespace verided::ml::svm {
namespace {

using core::ParamMap;

std::int64_t as_int(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// An Int count; a negative one is refused rather than wrapped to a huge limit.
Result<void, MlError> read_count(const ParamMap& map, std::string_view key,
                                 std::uint64_t& field) {
  // Seeded with the current setting, so a value that read_param leaves untouched is written back
  // unchanged.
  std::int64_t value = as_int(field);
  if (auto ok = core::read_param(map, key, value); !ok) return ok;
  if (auto ok = core::check_count(key, value); !ok) return ok;
  field = static_cast<std::uint64_t>(value);
  return {};
}

// Writes into k as it goes: when "degree" is refused, gamma and coef0 may already hold new values.
// Callers must pass a copy they can discard, as the apply() methods do.
Result<void, MlError> read_kernel(const ParamMap& map, KernelConfig& k) {
  if (auto ok = core::read_param(map, "gamma", k.gamma); !ok) return ok;
  if (auto ok = core::read_param(map, "coef0", k.coef0); !ok) return ok;
  // Read at 64 bits so that a value out of range is still visible to the checks before it is
  // narrowed.
  std::int64_t degree = k.degree;
  if (auto ok = core::read_param(map, "degree", degree); !ok) return ok;
  if (auto ok = core::check_count("degree", degree); !ok) return ok;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // 4294967295 passes; 4294967296 would become 0 in the cast below.
  if (degree > static_cast<std::int64_t>(kMax))
    return std::unexpected(
        MlError::invalid_parameter("degree", fmt::format("must be <= {}, got {}", kMax, degree)));
  k.degree = static_cast<std::uint32_t>(degree);
  std::string name(kernel_name(k.kernel));
  if (auto ok = core::read_param(map, "kernel", name); !ok) return ok;
  const auto parsed = parse_kernel_name(name);
  if (!parsed)
    return std::unexpected(MlError::invalid_parameter(
        "kernel", fmt::format("unknown kernel: '{}' — use rbf, linear, poly, sigmoid", name)));
  k.kernel = *parsed;
  return {};
}

// Leaves out gamma and the kernel choice, so a map from params() alone does not carry a whole
// KernelConfig to another object.
void put_kernel(ParamMap& map, const KernelConfig& k) {
  map.emplace("coef0", k.coef0);
  map.emplace("degree", static_cast<std::int64_t>(k.degree));
}

}  // namespace

std::string early_stop_warning(std::size_t bound) {
  return fmt::format(
      "Solver terminated early (max_iter={}).  Consider pre-processing your data with "
      "StandardScaler or MinMaxScaler.",
      bound);
}

Result<void, MlError> check_positive(std::string_view name, double value) {
  // Only the sign is tested, so positive infinity passes while 0 and -0 are refused.
  if (value > 0.0) return {};
  return std::unexpected(MlError::invalid_parameter(std::string(name), "must be > 0"));
}

ParamMap SvcConfig::params() const {
  ParamMap map{{"C", C}, {"max_iter", max_iter}, {"tol", tol}};
  put_kernel(map, kernel);
  return map;
}

Result<void, MlError> SvcConfig::apply(const ParamMap& map) {
  SvcConfig next = *this;
  if (auto ok = core::read_param(map, "C", next.C); !ok) return ok;
  if (auto ok = core::read_param(map, "tol", next.tol); !ok) return ok;
  // Read without read_count because this field is signed and -1 or 0 is a legal setting, which
  // solver_bound turns into 0.
  if (auto ok = core::read_param(map, "max_iter", next.max_iter); !ok) return ok;
  if (auto ok = read_kernel(map, next.kernel); !ok) return ok;
  *this = next;
  return {};
}

ParamMap SvrConfig::params() const {
  ParamMap map{{"C", C}, {"epsilon", epsilon}, {"max_iter", max_iter}, {"tol", tol}};
  put_kernel(map, kernel);
  return map;
}

Result<void, MlError> SvrConfig::apply(const ParamMap& map) {
  SvrConfig next = *this;
  if (auto ok = core::read_param(map, "C", next.C); !ok) return ok;
  if (auto ok = core::read_param(map, "epsilon", next.epsilon); !ok) return ok;
  if (auto ok = core::read_param(map, "tol", next.tol); !ok) return ok;
  if (auto ok = core::read_param(map, "max_iter", next.max_iter); !ok) return ok;
  if (auto ok = read_kernel(map, next.kernel); !ok) return ok;
  *this = next;
  return {};
}

ParamMap NuSvcConfig::params() const {
  ParamMap map{{"max_iter", max_iter}, {"nu", nu}, {"tol", tol}};
  put_kernel(map, kernel);
  return map;
}

// "C" is not looked up, since nu_classification_solve fixes the upper bound of its multipliers at
// 1.
Result<void, MlError> NuSvcConfig::apply(const ParamMap& map) {
  NuSvcConfig next = *this;
  if (auto ok = core::read_param(map, "nu", next.nu); !ok) return ok;
  if (auto ok = core::read_param(map, "tol", next.tol); !ok) return ok;
  if (auto ok = core::read_param(map, "max_iter", next.max_iter); !ok) return ok;
  if (auto ok = read_kernel(map, next.kernel); !ok) return ok;
  *this = next;
  return {};
}

// C and nu act together in nu_regression_solve: each sign's multipliers sum to C·nu·n/2, so C = 1,
// nu = 0.5 and 10 samples give 2.5, started as 1, 1, 0.5.
ParamMap NuSvrConfig::params() const {
  ParamMap map{{"C", C}, {"max_iter", max_iter}, {"nu", nu}, {"tol", tol}};
  put_kernel(map, kernel);
  return map;
}

Result<void, MlError> NuSvrConfig::apply(const ParamMap& map) {
  NuSvrConfig next = *this;
  if (auto ok = core::read_param(map, "nu", next.nu); !ok) return ok;
  if (auto ok = core::read_param(map, "C", next.C); !ok) return ok;
  if (auto ok = core::read_param(map, "tol", next.tol); !ok) return ok;
  if (auto ok = core::read_param(map, "max_iter", next.max_iter); !ok) return ok;
  if (auto ok = read_kernel(map, next.kernel); !ok) return ok;
  *this = next;
  return {};
}

ParamMap LinearSvcConfig::params() const {
  return {{"C", C}, {"max_iter", as_int(max_iter)}, {"tol", tol}};
}

Result<void, MlError> LinearSvcConfig::apply(const ParamMap& map) {
  LinearSvcConfig next = *this;
  if (auto ok = core::read_param(map, "C", next.C); !ok) return ok;
  if (auto ok = core::read_param(map, "tol", next.tol); !ok) return ok;
  // Unlike in the kernel machines, a negative max_iter is an error here, as the field is unsigned.
  if (auto ok = read_count(map, "max_iter", next.max_iter); !ok) return ok;
  *this = next;
  return {};
}

ParamMap LinearSvrConfig::params() const {
  return {{"C", C}, {"epsilon", epsilon}, {"max_iter", as_int(max_iter)}, {"tol", tol}};
}

// With a valid new C but max_iter = -1, the last read fails and the new C is dropped along with
// the copy.
Result<void, MlError> LinearSvrConfig::apply(const ParamMap& map) {
  LinearSvrConfig next = *this;
  if (auto ok = core::read_param(map, "C", next.C); !ok) return ok;
  if (auto ok = core::read_param(map, "epsilon", next.epsilon); !ok) return ok;
  if (auto ok = core::read_param(map, "tol", next.tol); !ok) return ok;
  if (auto ok = read_count(map, "max_iter", next.max_iter); !ok) return ok;
  *this = next;
  return {};
}

}  // namespace verided::ml::svm
