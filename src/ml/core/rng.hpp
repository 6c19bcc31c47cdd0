// The ML library's random generator: a ChaCha block generator with a rounds parameter, a
// 256-bit key, a 64-bit block counter (from 0) and a 64-bit stream number. Its output is the
// keystream read as 32-bit little-endian words, produced four blocks (64 words) at a time.
// make_rng gives every seeded operation the same stream for the same seed on every
// platform. A generator is a plain value owned by one caller; it is not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace verided::ml::core {

// The ChaCha block function: the 16 output words for `key` (8 little-endian words), block
// `counter` (state words 12, 13) and `stream` (words 14, 15) after `rounds` rounds (an even
// count: 20 is ChaCha20, 12 and 8 the reduced forms).
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 8>& key,
                                           std::uint64_t counter, std::uint64_t stream,
                                           unsigned rounds);

// The 32-byte key a 64-bit seed expands to: eight outputs of the PCG32 step
// (s = s·6364136223846793005 + 11634580027462260723; xorshift; random rotation), each as
// four little-endian bytes.
std::array<std::uint8_t, 32> expand_seed(std::uint64_t seed);

class ChaChaRng {
 public:
  ChaChaRng(const std::array<std::uint8_t, 32>& key, unsigned rounds, std::uint64_t stream = 0);
  // The generator of expand_seed(seed).
  static ChaChaRng from_seed(std::uint64_t seed, unsigned rounds);

  std::uint32_t next_u32();
  // The next word as the low half, the word after it as the high half (when the buffer holds
  // one word, the first word of the refilled buffer is the high half).
  std::uint64_t next_u64();

  unsigned rounds() const { return rounds_; }

 private:
  void refill();

  std::array<std::uint32_t, 8> key_{};
  std::uint64_t counter_ = 0;
  std::uint64_t stream_ = 0;
  unsigned rounds_;
  std::array<std::uint32_t, 64> buffer_{};
  std::size_t next_ = 64;  // buffer_ starts empty
};

// The 12-round generator of the randomised estimators. With a random_state: from_seed of it.
// Without: seeded by one next_u64 of the calling thread's own generator (ChaCha12 keyed from
// the operating system's random source and re-keyed from it periodically), so each call
// gives an independent, non-reproducible stream.
ChaChaRng make_rng(std::optional<std::uint64_t> random_state);

inline constexpr unsigned kMakeRngRounds = 12;

// The draws the randomised models take from a generator, each from whole 64- or 32-bit
// outputs so a seed reproduces them on every platform. In a namespace of their own so that
// argument-dependent lookup does not set them beside the families' own helpers.
namespace draws {
// (next_u64 >> 11)·2⁻⁵³, uniform in [0, 1).
double uniform_f64(ChaChaRng& rng);
// Box–Muller, cosine branch: u1 = max(uniform, 1e-15) then u2 = uniform, one value per pair.
double standard_normal(ChaChaRng& rng);
// Uniform in [0, bound) by widening multiplication with rejection: one 32-bit output per
// attempt while bound fits 32 bits, 64-bit outputs above. REQUIRES: bound > 0.
std::uint64_t uniform_below(ChaChaRng& rng, std::uint64_t bound);
// Fisher–Yates from the end: position i (n−1 down to 1) swapped with uniform_below(i + 1).
void shuffle(ChaChaRng& rng, std::span<std::size_t> order);
}  // namespace draws

}  // namespace verided::ml::core
