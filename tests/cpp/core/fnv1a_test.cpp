/*
 * Compares the 64-bit hash with known values for text and byte input, and checks the short
 * fingerprint cut from it.
 */
#include "core/fnv1a.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using verided::core::fnv1a64;
using verided::core::value_fingerprint;

TEST(Fnv1a, PublishedVectorsAndBothInputForms) {
  // Also proves that the hash can run at compile time.
  static_assert(fnv1a64(std::string_view{}) == 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("abc"), 0xe71fa2190541574bull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
  const std::array<std::uint8_t, 3> bytes = {'a', 'b', 'c'};
  EXPECT_EQ(fnv1a64(bytes), fnv1a64("abc"));
  // Bytes above 0x7f hash as unsigned, whatever the signedness of char.
  EXPECT_EQ(fnv1a64("\xff"), fnv1a64(std::array<std::uint8_t, 1>{0xff}));
}

TEST(Fnv1a, FingerprintIsTheLowHalfInEightHexDigits) {
  // The empty text hashes to cbf29ce484222325, whose low 32 bits are 84222325.
  EXPECT_EQ(value_fingerprint(""), "84222325");
  EXPECT_EQ(value_fingerprint("a"), "8601ec8c");
  EXPECT_EQ(value_fingerprint("foobar"), "f73967e8");
}

}  // namespace
