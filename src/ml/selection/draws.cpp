/*
 * Turns generator output into indices and permutations: float_shuffle sends each unit float
 * through scaled_index, while bounded_shuffle leaves the whole job to the generator's own shuffle.
 */
#include "ml/selection/internal/draws.hpp"

#include <bit>
#include <utility>

#include "core/saturating.hpp"

namespace verided::ml::selection {

double unit_float(core::ChaChaRng& rng) { return core::draws::uniform_f64(rng); }

std::size_t scaled_index(double u, std::size_t length) {
  const auto scaled = verided::core::saturating_cast<std::uint64_t>(u * static_cast<double>(length));
  return static_cast<std::size_t>(scaled % length);
}

void bounded_shuffle(std::vector<std::size_t>& items, core::ChaChaRng& rng) { core::draws::shuffle(rng, items); }

void float_shuffle(std::vector<std::size_t>& items, core::ChaChaRng& rng) {
  // Zero or one item draws nothing; three items take two draws.
  for (std::size_t c = items.size(); c >= 2; --c) {
    std::swap(items[c - 1], items[scaled_index(unit_float(rng), c)]);
  }
}

}  // namespace verided::ml::selection
