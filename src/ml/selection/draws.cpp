#include "ml/selection/internal/draws.hpp"

#include <bit>
#include <utility>

#include "core/saturating.hpp"

namespace verided::ml::selection {

double unit_float(core::ChaChaRng& rng) {
  return static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53;
}

std::size_t scaled_index(double u, std::size_t length) {
  const auto scaled = verided::core::saturating_cast<std::uint64_t>(u * static_cast<double>(length));
  return static_cast<std::size_t>(scaled % length);
}

std::uint64_t uniform_below(core::ChaChaRng& rng, std::uint64_t bound) {
  if (bound <= 0xFFFFFFFFULL) {
    const auto b = static_cast<std::uint32_t>(bound);
    const std::uint32_t zone = (b << std::countl_zero(b)) - 1;
    for (;;) {
      const std::uint64_t m = static_cast<std::uint64_t>(rng.next_u32()) * b;
      if (static_cast<std::uint32_t>(m) <= zone) return m >> 32;
    }
  }
  const std::uint64_t zone = (bound << std::countl_zero(bound)) - 1;
  for (;;) {
    const unsigned __int128 m = static_cast<unsigned __int128>(rng.next_u64()) * bound;
    if (static_cast<std::uint64_t>(m) <= zone) return static_cast<std::uint64_t>(m >> 64);
  }
}

void bounded_shuffle(std::vector<std::size_t>& items, core::ChaChaRng& rng) {
  for (std::size_t i = items.size(); i-- > 1;) {
    std::swap(items[i], items[uniform_below(rng, i + 1)]);
  }
}

void float_shuffle(std::vector<std::size_t>& items, core::ChaChaRng& rng) {
  for (std::size_t c = items.size(); c >= 2; --c) {
    std::swap(items[c - 1], items[scaled_index(unit_float(rng), c)]);
  }
}

}  // namespace verided::ml::selection
