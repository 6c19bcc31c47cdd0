#include "core/blake3.hpp"

#include <cstring>
#include <vector>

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

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void g(std::uint32_t* s, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

inline std::uint32_t load_le(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// The compression function; writes the first eight output words (the chaining value).
void compress(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint64_t counter,
              std::uint32_t block_len, std::uint32_t flags, std::uint32_t out[8]) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load_le(block + 4 * i);
  std::uint32_t s[16] = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
                         kIv[0], kIv[1], kIv[2], kIv[3], static_cast<std::uint32_t>(counter),
                         static_cast<std::uint32_t>(counter >> 32), block_len, flags};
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

}  // namespace

Blake3Digest blake3(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t len = bytes.size();
  // Chaining values of complete subtrees, merged whenever two of equal size meet: the
  // number of entries is the number of set bits of the chunk count (at most 54).
  std::vector<Cv> stack;
  std::uint64_t chunk_index = 0;
  while (len > kChunkLen) {
    Cv cv;
    chunk_output(data, kChunkLen, chunk_index).chaining_value(cv.w);
    ++chunk_index;
    for (std::uint64_t total = chunk_index; (total & 1) == 0; total >>= 1) {
      parent_output(stack.back().w, cv.w).chaining_value(cv.w);
      stack.pop_back();
    }
    stack.push_back(cv);
    data += kChunkLen;
    len -= kChunkLen;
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

std::string blake3_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const Blake3Digest d = blake3(bytes);
  std::string out(64, '0');
  for (std::size_t i = 0; i < d.size(); ++i) {
    out[2 * i] = kDigits[d[i] >> 4];
    out[2 * i + 1] = kDigits[d[i] & 0x0f];
  }
  return out;
}

std::string blake3_hex(std::string_view bytes) {
  return blake3_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace verided::core
