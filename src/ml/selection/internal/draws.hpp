// How model selection turns generator output into positions: uniform floats, bounded
// integers and the two Fisher-Yates shuffles. Each consumes the generator in a fixed order,
// so a seed reproduces the same folds and candidates everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ml/core/rng.hpp"

namespace verided::ml::selection {

// A float in [0, 1) from one 64-bit draw: its top 53 bits × 2^-53.
double unit_float(core::ChaChaRng& rng);

// (integer part of u × length, saturating) mod length, for length > 0.
std::size_t scaled_index(double u, std::size_t length);

// Uniform in [0, bound) for bound > 0: the generator's own bounded draw.
using core::draws::uniform_below;

// From the last position down to 1: swap position i with one drawn uniformly from 0..i.
void bounded_shuffle(std::vector<std::size_t>& items, core::ChaChaRng& rng);

// For c from the length down to 2: swap position c - 1 with scaled_index(unit_float, c).
void float_shuffle(std::vector<std::size_t>& items, core::ChaChaRng& rng);

}  // namespace verided::ml::selection
