/*
 * Draws one parameter value by visiting the distribution held in the variant; each branch checks
 * its bounds or choices first and then maps a single unit float onto them.
 */
#include "ml/selection/param_distribution.hpp"

#include <algorithm>
#include <cmath>

#include "core/overloaded.hpp"
#include "core/saturating.hpp"
#include "ml/selection/internal/draws.hpp"

namespace verided::ml::selection {

namespace {

using core::MlError;
using core::ParamValue;
using Sampled = Result<ParamValue, MlError>;

Sampled refuse(const char* distribution, const char* reason) {
  return unexpected(MlError::invalid_parameter(distribution, reason));
}

}  // namespace

Sampled ParamDistribution::sample(core::ChaChaRng& rng) const {
  // The branches all name Sampled as return type, because std::visit needs one common type for
  // refusals and values.
  return std::visit(
      verided::core::Overloaded{
          [&](const Uniform& d) -> Sampled {
            if (d.low >= d.high) return refuse("Uniform", "low must be < high");
            return ParamValue(d.low + (d.high - d.low) * unit_float(rng));
          },
          [&](const LogUniform& d) -> Sampled {
            if (d.low <= 0.0 || d.high <= 0.0) {
              return refuse("LogUniform", "low and high must be positive");
            }
            if (d.low >= d.high) return refuse("LogUniform", "low must be < high");
            // Follows the positivity check, as ln 0 is infinite. From 0.01 to 100, u = 0.5 lands
            // on 1, the geometric middle.
            const double lo = std::log(d.low), hi = std::log(d.high);
            return ParamValue(std::exp(lo + (hi - lo) * unit_float(rng)));
          },
          [&](const IntUniform& d) -> Sampled {
            if (d.high < d.low) return refuse("IntUniform", "low must be <= high");
            // Exact in 128 bits: the full int64 range spans 2^64 values.
            const auto span = static_cast<double>(static_cast<__int128>(d.high) - d.low + 1);
            const auto k =
                verided::core::saturating_cast<std::int64_t>(std::floor(unit_float(rng) * span));
            // For low 1, high 3 and u = 0.5, k = floor(1.5) = 1 and the result is 2. The cap at
            // high matters because a wide span can round up when converted to double.
            return ParamValue(std::min(d.high, verided::core::saturating_add(d.low, k)));
          },
          [&](const Categorical& d) -> Sampled {
            // Has to come before the draw, since scaled_index takes a remainder by the size.
            if (d.choices.empty()) return refuse("Categorical", "choices must not be empty");
            return d.choices[scaled_index(unit_float(rng), d.choices.size())];
          },
      },
      kind);
}

}  // namespace verided::ml::selection
