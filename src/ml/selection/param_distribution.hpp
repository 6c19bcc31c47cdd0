// ParamDistribution: where a randomized search draws one parameter's value from. Each
// successful sample takes exactly one 64-bit draw u of the generator (as a float in [0, 1));
// a distribution that cannot be sampled fails before drawing. Plain value.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"
#include "ml/core/rng.hpp"

namespace verided::ml::selection {

// Float(low + (high − low) × u); InvalidParameter ("Uniform", "low must be < high").
struct Uniform {
  double low, high;
};
// Float(exp(ln low + (ln high − ln low) × u)): logarithms spread evenly. InvalidParameter
// ("LogUniform", "low and high must be positive"), then ("LogUniform", "low must be < high").
struct LogUniform {
  double low, high;
};
// Int in [low, high], both inclusive; InvalidParameter ("IntUniform", "low must be <= high").
struct IntUniform {
  std::int64_t low, high;
};
// A copy of one of the choices; InvalidParameter ("Categorical", "choices must not be
// empty").
struct Categorical {
  std::vector<core::ParamValue> choices;
};

struct ParamDistribution {
  std::variant<Uniform, LogUniform, IntUniform, Categorical> kind;

  Result<core::ParamValue, core::MlError> sample(core::ChaChaRng& rng) const;
};

}  // namespace verided::ml::selection
