// The seeded draws the randomised ensembles share: per-member seeds fixed before any parallel
// work, uniform indices and fractions, and the backward Fisher–Yates shuffle. Every draw
// reads only the generator it is given, so a member that owns its generator gives the same
// result on any thread. Pure functions over a caller-owned generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ml/core/rng.hpp"

namespace verided::ml::core {

// A fresh generator from a 64-bit seed, seeded as make_rng seeds a random_state.
ChaChaRng rng_from_seed(std::uint64_t seed);

// A fresh generator seeded from one 64-bit draw of `parent`.
ChaChaRng child_rng(ChaChaRng& parent);

// `count` member seeds in member order: for each, a child of the master generator of
// `random_state` and that child's first 64-bit draw. Seed i does not depend on `count`.
std::vector<std::uint64_t> member_seeds(std::optional<std::uint64_t> random_state,
                                        std::size_t count);

// A uniform index in [0, n), n >= 1: widening 64-bit multiplication with rejection.
std::uint64_t uniform_index(ChaChaRng& rng, std::uint64_t n);

// (next 64-bit draw >> 11) · 2^-53, in [0, 1).
double uniform_fraction(ChaChaRng& rng);

// From the back: position i swaps with a uniform index in [0, i]. A bound that fits in 32
// bits is drawn from one 32-bit word, larger bounds from 64-bit draws. Fewer than two
// entries draw nothing.
void shuffle_indices(ChaChaRng& rng, std::span<std::size_t> values);

// 0 .. n-1 shuffled.
std::vector<std::size_t> permutation(ChaChaRng& rng, std::size_t n);

// permutation(rng, n) cut to its first min(k, n) entries.
std::vector<std::size_t> sample_without_replacement(ChaChaRng& rng, std::size_t n,
                                                    std::size_t k);

}  // namespace verided::ml::core
