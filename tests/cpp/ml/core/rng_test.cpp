#include "ml/core/rng.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace verided::ml::core {
namespace {

std::vector<std::uint32_t> draw_words(ChaChaRng& rng, std::size_t n) {
  std::vector<std::uint32_t> out(n);
  for (auto& w : out) w = rng.next_u32();
  return out;
}

// RFC 8439 section 2.3.2: key 00..1f, block count 1, nonce 00:00:00:09:00:00:00:4a:00:00:00:00.
// In the 64-bit counter / 64-bit stream layout the counter spans words 12-13 and the stream
// words 14-15.
TEST(ChaChaBlockTest, PassesThePublishedTwentyRoundVector) {
  std::array<std::uint32_t, 8> key{};
  for (std::uint32_t i = 0; i < 8; ++i) {
    key[i] = (4 * i) | (4 * i + 1) << 8 | (4 * i + 2) << 16 | (4 * i + 3) << 24;
  }
  const std::array<std::uint32_t, 16> expected = {
      0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
      0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
      0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  EXPECT_EQ(chacha_block(key, 0x0900000000000001ULL, 0x4a000000ULL, 20), expected);
}

// The 12-round stream of seed 42, computed once by an independent implementation: the key
// expansion, the first words, the words around the first refill, and a next_u64 whose two
// halves straddle the refill.
TEST(MakeRngTest, SeedFortyTwoGivesTheGoldenTwelveRoundStream) {
  const std::array<std::uint8_t, 32> key = {
      0xa4, 0x8f, 0xa1, 0x7b, 0x58, 0x32, 0x3d, 0x0a, 0xea, 0xb8, 0xa1, 0xcc, 0x69, 0x01, 0x14, 0xb8,
      0x2b, 0x8c, 0xc8, 0x75, 0x18, 0xb4, 0xf7, 0x54, 0x8d, 0x44, 0x6e, 0xa1, 0xe4, 0xdf, 0x20, 0xf2};
  EXPECT_EQ(expand_seed(42), key);

  ChaChaRng rng = make_rng(42);
  EXPECT_EQ(rng.rounds(), 12u);
  const auto words = draw_words(rng, 68);
  EXPECT_EQ(std::vector<std::uint32_t>(words.begin(), words.begin() + 8),
            (std::vector<std::uint32_t>{0x222724a2, 0x86cc7763, 0x3fad517d, 0x8af00a13,
                                        0xde5134d1, 0xa2ef6071, 0xfd7630b2, 0x67e92d78}));
  EXPECT_EQ(std::vector<std::uint32_t>(words.begin() + 60, words.end()),
            (std::vector<std::uint32_t>{0xdd8a46e1, 0x6c8a64b4, 0x32102eec, 0xe373bd00,
                                        0xee66b7a9, 0xec0619b0, 0x6c100e0f, 0xde8aa969}));

  ChaChaRng straddling = make_rng(42);
  draw_words(straddling, 63);
  EXPECT_EQ(straddling.next_u64(), 0xee66b7a9e373bd00ULL);
  EXPECT_EQ(straddling.next_u32(), 0xec0619b0u);
}

TEST(MakeRngTest, EqualSeedsGiveEqualStreamsUnseededOnesDiffer) {
  ChaChaRng a = make_rng(42), b = make_rng(42), c = make_rng(43);
  const auto words_a = draw_words(a, 1000);
  EXPECT_EQ(words_a, draw_words(b, 1000));
  EXPECT_NE(words_a, draw_words(c, 1000));

  ChaChaRng u = make_rng(std::nullopt), v = make_rng(std::nullopt);
  EXPECT_NE(draw_words(u, 64), draw_words(v, 64));
}

// A forked child's unseeded generators must not repeat its parent's: worker processes
// would otherwise shuffle their folds alike.
TEST(MakeRngTest, AForkedChildDrawsOtherUnseededStreamsThanItsParent) {
  ChaChaRng warm = make_rng(std::nullopt);  // the parent's seeder is keyed before the fork
  (void)warm.next_u32();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ChaChaRng in_child = make_rng(std::nullopt);
    const std::uint64_t first = in_child.next_u64();
    const bool written = ::write(pipe_fds[1], &first, sizeof first) == static_cast<ssize_t>(sizeof first);
    ::_exit(written ? 0 : 1);
  }
  ChaChaRng in_parent = make_rng(std::nullopt);
  const std::uint64_t parent_first = in_parent.next_u64();
  std::uint64_t child_first = 0;
  ASSERT_EQ(::read(pipe_fds[0], &child_first, sizeof child_first), static_cast<ssize_t>(sizeof child_first));
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_NE(parent_first, child_first);
}

TEST(ChaChaRngTest, RoundsAndStreamSelectDifferentKeystreams) {
  const auto key = expand_seed(7);
  ChaChaRng eight(key, 8), twelve(key, 12), other_stream(key, 12, 1);
  const auto words = draw_words(twelve, 16);
  EXPECT_NE(draw_words(eight, 16), words);
  EXPECT_NE(draw_words(other_stream, 16), words);
  // The stream is the block function at counters 0, 1, 2, ... with the key read little-endian.
  std::array<std::uint32_t, 8> key_words{};
  for (std::size_t i = 0; i < 8; ++i) {
    key_words[i] = key[4 * i] | key[4 * i + 1] << 8 | key[4 * i + 2] << 16 |
                   static_cast<std::uint32_t>(key[4 * i + 3]) << 24;
  }
  const auto block = chacha_block(key_words, 0, 0, 12);
  EXPECT_EQ(std::vector<std::uint32_t>(block.begin(), block.end()), words);
}

}  // namespace
}  // namespace verided::ml::core
