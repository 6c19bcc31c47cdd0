#include "core/blake3.hpp"

#include "core/digest.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

// The lane helpers pass 256-bit vectors between functions of this file only; GCC's note
// that such passing differs with and without AVX concerns no caller outside it.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace verided::core {

namespace {

constexpr std::uint32_t kIv[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                  0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};
constexpr std::size_t kBlockLen = 64;
constexpr std::size_t kChunkLen = 1024;
constexpr std::uint32_t kChunkStart = 1u << 0;
constexpr std::uint32_t kChunkEnd = 1u << 1;
constexpr std::uint32_t kParent = 1u << 2;
constexpr std::uint32_t kRoot = 1u << 3;

// The message word order of each of the seven rounds (the permutation applied repeatedly).
constexpr std::uint8_t kSchedule[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

// The round function over one word (`std::uint32_t`) or one word per lane (`Lanes` below):
// the same operators apply to both.
template <class W>
inline W rotr(W x, int n) { return (x >> n) | (x << (32 - n)); }

template <class W>
inline void g(W* s, int a, int b, int c, int d, W mx, W my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

// The seven rounds over the state `s` with message words `m`; always inlined so that the
// lane version is compiled for the instruction set of the clone that calls it.
template <class W>
[[gnu::always_inline]] inline void rounds(W s[16], const W m[16]) {
  for (const auto& r : kSchedule) {
    g(s, 0, 4, 8, 12, m[r[0]], m[r[1]]);
    g(s, 1, 5, 9, 13, m[r[2]], m[r[3]]);
    g(s, 2, 6, 10, 14, m[r[4]], m[r[5]]);
    g(s, 3, 7, 11, 15, m[r[6]], m[r[7]]);
    g(s, 0, 5, 10, 15, m[r[8]], m[r[9]]);
    g(s, 1, 6, 11, 12, m[r[10]], m[r[11]]);
    g(s, 2, 7, 8, 13, m[r[12]], m[r[13]]);
    g(s, 3, 4, 9, 14, m[r[14]], m[r[15]]);
  }
}

inline std::uint32_t load_le(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  } else {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
  }
}

// The compression function; writes the first eight output words (the chaining value).
void compress(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint64_t counter,
              std::uint32_t block_len, std::uint32_t flags, std::uint32_t out[8]) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load_le(block + 4 * i);
  std::uint32_t s[16] = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
                         kIv[0], kIv[1], kIv[2], kIv[3], static_cast<std::uint32_t>(counter),
                         static_cast<std::uint32_t>(counter >> 32), block_len, flags};
  rounds(s, m);
  for (int i = 0; i < 8; ++i) out[i] = s[i] ^ s[i + 8];
}

// The last compression of a chunk or parent, kept until it is known whether it is the root.
struct Output {
  std::uint32_t cv[8];
  std::uint8_t block[kBlockLen];
  std::uint64_t counter;
  std::uint32_t block_len;
  std::uint32_t flags;

  void chaining_value(std::uint32_t out[8]) const { compress(cv, block, counter, block_len, flags, out); }
};

// The chunk's blocks but the last are compressed into `cv`; the last one is returned.
Output chunk_output(const std::uint8_t* data, std::size_t len, std::uint64_t chunk_index) {
  Output o{};
  std::memcpy(o.cv, kIv, sizeof kIv);
  std::uint32_t flags = kChunkStart;
  while (len > kBlockLen) {
    compress(o.cv, data, chunk_index, kBlockLen, flags, o.cv);
    flags = 0;
    data += kBlockLen;
    len -= kBlockLen;
  }
  if (len > 0) std::memcpy(o.block, data, len);
  o.counter = chunk_index;
  o.block_len = static_cast<std::uint32_t>(len);
  o.flags = flags | kChunkEnd;
  return o;
}

Output parent_output(const std::uint32_t left[8], const std::uint32_t right[8]) {
  Output o{};
  std::memcpy(o.cv, kIv, sizeof kIv);
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 4; ++b) {
      o.block[4 * i + b] = static_cast<std::uint8_t>(left[i] >> (8 * b));
      o.block[32 + 4 * i + b] = static_cast<std::uint8_t>(right[i] >> (8 * b));
    }
  }
  o.counter = 0;
  o.block_len = kBlockLen;
  o.flags = kParent;
  return o;
}

struct Cv {
  std::uint32_t w[8];
};

// Whole chunks side by side, one per lane of a vector of 32-bit words (GCC/Clang vector
// extensions, lowered to whatever SIMD the target has, or to scalar code). The vectors
// stay within this file. Eight lanes fill one 256-bit register where the processor has
// AVX2 (the x86-64 clone below is chosen at load time) and two 128-bit ones elsewhere.
constexpr std::size_t kLanes = 8;
using Lanes = std::uint32_t __attribute__((vector_size(4 * kLanes)));

// `Lanes{} + v` puts v in every lane. It is written out where it is needed rather than in a
// helper: a helper returning a vector is a call whose ABI differs between the clones, which
// clang refuses.

// The chaining values of the `count` (1 to kLanes) chunks starting at `data` (each
// kChunkLen bytes), the first of them chunk number `first_index`. Lanes beyond `count`
// hash the last chunk again and are dropped. ThreadSanitizer builds keep the one default
// form: g++ instruments the clone's load-time resolver, which then runs before the
// sanitizer's runtime and crashes every program linking this file.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void hash_lane_chunks(const std::uint8_t* data, std::size_t count, std::uint64_t first_index, Cv out[kLanes]) {
  Lanes cv[8];
  for (int i = 0; i < 8; ++i) cv[i] = Lanes{} + kIv[i];
  Lanes counter_lo;
  Lanes counter_hi;
  for (std::size_t l = 0; l < kLanes; ++l) {
    counter_lo[l] = static_cast<std::uint32_t>(first_index + l);
    counter_hi[l] = static_cast<std::uint32_t>((first_index + l) >> 32);
  }
  for (std::size_t block = 0; block < kChunkLen / kBlockLen; ++block) {
    Lanes m[16];
    for (int w = 0; w < 16; ++w)
      for (std::size_t l = 0; l < kLanes; ++l)
        m[w][l] = load_le(data + std::min(l, count - 1) * kChunkLen + block * kBlockLen + 4 * w);
    std::uint32_t flags = 0;
    if (block == 0) flags |= kChunkStart;
    if (block == kChunkLen / kBlockLen - 1) flags |= kChunkEnd;
    Lanes s[16] = {cv[0],
                   cv[1],
                   cv[2],
                   cv[3],
                   cv[4],
                   cv[5],
                   cv[6],
                   cv[7],
                   Lanes{} + kIv[0],
                   Lanes{} + kIv[1],
                   Lanes{} + kIv[2],
                   Lanes{} + kIv[3],
                   counter_lo,
                   counter_hi,
                   Lanes{} + static_cast<std::uint32_t>(kBlockLen),
                   Lanes{} + flags};
    rounds(s, m);
    for (int i = 0; i < 8; ++i) cv[i] = s[i] ^ s[i + 8];
  }
  for (std::size_t l = 0; l < kLanes; ++l)
    for (int i = 0; i < 8; ++i) out[l].w[i] = cv[i][l];
}

}  // namespace

Blake3Digest blake3(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t len = bytes.size();
  // Chaining values of complete subtrees, merged whenever two of equal size meet: the
  // number of entries is the number of set bits of the chunk count (at most 54).
  std::vector<Cv> stack;
  stack.reserve(64);
  std::uint64_t chunk_index = 0;
  // Adds the chaining value of the next whole chunk, merging completed subtrees.
  const auto push_chunk = [&stack, &chunk_index](Cv cv) {
    ++chunk_index;
    for (std::uint64_t total = chunk_index; (total & 1) == 0; total >>= 1) {
      parent_output(stack.back().w, cv.w).chaining_value(cv.w);
      stack.pop_back();
    }
    stack.push_back(cv);
  };
  // Whole chunks that are not the last one, up to kLanes at a time.
  while (len > kChunkLen) {
    const std::size_t count = std::min(kLanes, (len - 1) / kChunkLen);
    Cv cvs[kLanes];
    hash_lane_chunks(data, count, chunk_index, cvs);
    for (std::size_t l = 0; l < count; ++l) push_chunk(cvs[l]);
    data += count * kChunkLen;
    len -= count * kChunkLen;
  }
  Output out = chunk_output(data, len, chunk_index);
  while (!stack.empty()) {
    Cv right;
    out.chaining_value(right.w);
    out = parent_output(stack.back().w, right.w);
    stack.pop_back();
  }
  std::uint32_t words[8];
  compress(out.cv, out.block, 0, out.block_len, out.flags | kRoot, words);
  Blake3Digest digest;
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
  return digest;
}

Blake3Digest blake3(std::string_view bytes) {
  return blake3(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string blake3_hex(std::span<const std::uint8_t> bytes) { return hex_lower(blake3(bytes)); }

std::string blake3_hex(std::string_view bytes) {
  return blake3_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace verided::core
