/*
 * Turns a seed or operating-system bytes into a ChaCha keystream and draws numbers from it. A seed
 * passes through expand_seed to a key, refill runs chacha_block on that key with successive
 * counters, and next_u32 hands out the buffered words that next_u64 and the functions in draws
 * consume. make_rng picks the seed: the caller's, or one from a per-thread seeder. Results depend
 * on how many words a draw takes and in which order, so changing either changes what a given seed
 * produces.
 */
#include "ml/core/rng.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace verided::ml::core {

namespace {

// "expand 32-byte k"
constexpr std::array<std::uint32_t, 4> kSigma = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

void quarter_round(std::array<std::uint32_t, 16>& s, int a, int b, int c, int d) {
  s[a] += s[b]; s[d] ^= s[a]; s[d] = std::rotl(s[d], 16);
  s[c] += s[d]; s[b] ^= s[c]; s[b] = std::rotl(s[b], 12);
  s[a] += s[b]; s[d] ^= s[a]; s[d] = std::rotl(s[d], 8);
  s[c] += s[d]; s[b] ^= s[c]; s[b] = std::rotl(s[b], 7);
}

std::uint32_t load_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// 32 bytes from the kernel; should getrandom ever refuse, the clock and the thread's
// identity still keep two threads' streams apart (these streams are not secrets).
std::array<std::uint8_t, 32> os_key() {
  std::array<std::uint8_t, 32> key{};
  std::size_t filled = 0;
  while (filled < key.size()) {
    ssize_t got = getrandom(key.data() + filled, key.size() - filled, 0);
    // A signal can interrupt the call before it delivers bytes, so that case retries; any other
    // failure leaves the loop for the fallback below.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled < key.size()) {
    std::uint64_t mix[2] = {
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
        std::hash<std::thread::id>{}(std::this_thread::get_id())};
    std::memcpy(key.data(), mix, sizeof mix);
  }
  return key;
}

// The calling thread's source of seeds for unseeded generators: re-keyed from the operating
// system after every 65,536 seeds it hands out, and in a forked child before its first
// seed, which would otherwise repeat the parent's (multiprocessing workers shuffling alike).
class ThreadSeeder {
 public:
  std::uint64_t next_seed() {
    const pid_t pid = ::getpid();
    // The increment counts the seed about to be returned, so call 65,537 re-keys and restarts the
    // count at 1. The pid is compared on each call because fork copies this object, buffered words
    // included; assigning a new generator discards them.
    if (++handed_out_ > kRekeyAfter || pid != keyed_in_) {
      rng_ = ChaChaRng(os_key(), kMakeRngRounds);
      handed_out_ = 1;
      keyed_in_ = pid;
    }
    return rng_.next_u64();
  }

 private:
  static constexpr std::uint64_t kRekeyAfter = 65536;
  ChaChaRng rng_{os_key(), kMakeRngRounds};
  std::uint64_t handed_out_ = 0;
  pid_t keyed_in_ = ::getpid();
};

}  // namespace

std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 8>& key,
                                           std::uint64_t counter, std::uint64_t stream,
                                           unsigned rounds) {
  std::array<std::uint32_t, 16> input{};
  for (int i = 0; i < 4; ++i) input[i] = kSigma[i];
  for (int i = 0; i < 8; ++i) input[4 + i] = key[i];
  input[12] = static_cast<std::uint32_t>(counter);
  input[13] = static_cast<std::uint32_t>(counter >> 32);
  input[14] = static_cast<std::uint32_t>(stream);
  input[15] = static_cast<std::uint32_t>(stream >> 32);
  std::array<std::uint32_t, 16> s = input;
  // Each pass is two rounds, four columns and then four diagonals, so 12 rounds make six passes.
  for (unsigned r = 0; r < rounds; r += 2) {
    quarter_round(s, 0, 4, 8, 12);
    quarter_round(s, 1, 5, 9, 13);
    quarter_round(s, 2, 6, 10, 14);
    quarter_round(s, 3, 7, 11, 15);
    quarter_round(s, 0, 5, 10, 15);
    quarter_round(s, 1, 6, 11, 12);
    quarter_round(s, 2, 7, 8, 13);
    quarter_round(s, 3, 4, 9, 14);
  }
  // Without adding the input back, the rounds could be run backwards from the output to the key.
  for (int i = 0; i < 16; ++i) s[i] += input[i];
  return s;
}

std::array<std::uint8_t, 32> expand_seed(std::uint64_t seed) {
  constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;
  constexpr std::uint64_t kIncrement = 11634580027462260723ULL;
  std::array<std::uint8_t, 32> key{};
  std::uint64_t s = seed;
  for (std::size_t chunk = 0; chunk < 8; ++chunk) {
    s = s * kMultiplier + kIncrement;
    const auto x = static_cast<std::uint32_t>(((s >> 45) ^ (s >> 27)));
    const auto r = static_cast<int>(s >> 59);
    const std::uint32_t word = std::rotr(x, r);
    for (std::size_t b = 0; b < 4; ++b) key[chunk * 4 + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  return key;
}

ChaChaRng::ChaChaRng(const std::array<std::uint8_t, 32>& key, unsigned rounds,
                     std::uint64_t stream)
    : stream_(stream), rounds_(rounds) {
  for (std::size_t i = 0; i < 8; ++i) key_[i] = load_le32(key.data() + 4 * i);
}

ChaChaRng ChaChaRng::from_seed(std::uint64_t seed, unsigned rounds) {
  return ChaChaRng(expand_seed(seed), rounds);
}

void ChaChaRng::refill() {
  for (std::size_t b = 0; b < 4; ++b) {
    const auto block = chacha_block(key_, counter_++, stream_, rounds_);
    std::memcpy(buffer_.data() + 16 * b, block.data(), sizeof block);
  }
  next_ = 0;
}

std::uint32_t ChaChaRng::next_u32() {
  if (next_ >= buffer_.size()) refill();
  return buffer_[next_++];
}

std::uint64_t ChaChaRng::next_u64() {
  // Two statements fix the order; within one expression the compiler could evaluate either call
  // first and swap the halves.
  const std::uint64_t low = next_u32();
  const std::uint64_t high = next_u32();
  return high << 32 | low;
}

ChaChaRng make_rng(std::optional<std::uint64_t> random_state) {
  if (random_state) return ChaChaRng::from_seed(*random_state, kMakeRngRounds);
  // Built on a thread's first unseeded call; seeded calls return before it and leave its sequence
  // alone.
  thread_local ThreadSeeder seeder;
  return ChaChaRng::from_seed(seeder.next_seed(), kMakeRngRounds);
}

namespace draws {

double uniform_f64(ChaChaRng& rng) {
  return static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53;
}

double standard_normal(ChaChaRng& rng) {
  // The floor keeps the logarithm finite when the uniform is 0 and limits results to about 8.31 in
  // magnitude.
  const double u1 = std::max(uniform_f64(rng), 1e-15);
  const double u2 = uniform_f64(rng);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

std::uint64_t uniform_below(ChaChaRng& rng, std::uint64_t bound) {
  if (bound <= 0xFFFFFFFFull) {
    const auto r = static_cast<std::uint32_t>(bound);
    // zone + 1 is the bound shifted until its top bit is set, a multiple of the bound, so accepted
    // draws fall equally on each result. For bound 3 it is 0xC0000000: a product whose low half is
    // below that is kept, 2^30 words for each of 0, 1 and 2, and the other quarter is drawn again.
    const std::uint32_t zone = (r << std::countl_zero(r)) - 1u;
    for (;;) {
      const std::uint64_t product = static_cast<std::uint64_t>(r) * rng.next_u32();
      if (static_cast<std::uint32_t>(product) <= zone) return product >> 32;
    }
  }
  const std::uint64_t zone = (bound << std::countl_zero(bound)) - 1u;
  for (;;) {
    const unsigned __int128 product = static_cast<unsigned __int128>(bound) * rng.next_u64();
    if (static_cast<std::uint64_t>(product) <= zone) return static_cast<std::uint64_t>(product >> 64);
  }
}

void shuffle(ChaChaRng& rng, std::span<std::size_t> order) {
  // The test runs before the decrement: four entries give i = 3, 2, 1 with bounds 4, 3, 2, and
  // zero or one entry skips the body.
  for (std::size_t i = order.size(); i-- > 1;) std::swap(order[i], order[uniform_below(rng, i + 1)]);
}

}  // namespace draws

}  // namespace verided::ml::core
