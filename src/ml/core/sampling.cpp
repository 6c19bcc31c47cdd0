/*
 * Builds seeds, indices and permutations on top of the ChaCha generator. member_seeds fixes one
 * seed per member up front, and rng_from_seed turns such a seed into a generator the member can
 * own. The shuffling functions chain: sample_without_replacement cuts a permutation, which
 * shuffles 0 to n-1 through draws::shuffle.
 */
#include "ml/core/sampling.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <utility>

namespace verided::ml::core {

ChaChaRng rng_from_seed(std::uint64_t seed) { return ChaChaRng::from_seed(seed, kMakeRngRounds); }

ChaChaRng child_rng(ChaChaRng& parent) { return rng_from_seed(parent.next_u64()); }

std::vector<std::uint64_t> member_seeds(std::optional<std::uint64_t> random_state,
                                        std::size_t count) {
  ChaChaRng master = make_rng(random_state);
  std::vector<std::uint64_t> seeds;
  seeds.reserve(count);
  for (std::size_t i = 0; i < count; ++i) seeds.push_back(child_rng(master).next_u64());
  return seeds;
}

// Takes 64-bit draws even for a small n, where draws::uniform_below takes 32-bit words, so
// exchanging the two changes the results of a seed.
std::uint64_t uniform_index(ChaChaRng& rng, std::uint64_t n) {
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  for (;;) {
    const unsigned __int128 product =
        static_cast<unsigned __int128>(rng.next_u64()) * static_cast<unsigned __int128>(n);
    if (static_cast<std::uint64_t>(product) <= zone) {
      return static_cast<std::uint64_t>(product >> 64);
    }
  }
}

double uniform_fraction(ChaChaRng& rng) { return draws::uniform_f64(rng); }

void shuffle_indices(ChaChaRng& rng, std::span<std::size_t> values) { draws::shuffle(rng, values); }

std::vector<std::size_t> permutation(ChaChaRng& rng, std::size_t n) {
  std::vector<std::size_t> values(n);
  std::iota(values.begin(), values.end(), std::size_t{0});
  shuffle_indices(rng, values);
  return values;
}

std::vector<std::size_t> sample_without_replacement(ChaChaRng& rng, std::size_t n,
                                                    std::size_t k) {
  // Shuffles all n entries whatever k is, so k does not affect how far the generator advances, and
  // a smaller sample is a prefix of a larger one.
  auto values = permutation(rng, n);
  values.resize(std::min(k, n));
  return values;
}

}  // namespace verided::ml::core
