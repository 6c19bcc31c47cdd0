// SHA-256 hex digests against published vectors (FIPS 180-2).
#include <gtest/gtest.h>

#include <string>

#include "core/digest.hpp"

namespace verided {
namespace {

TEST(Digest, Sha256OfKnownTexts) {
  EXPECT_EQ(core::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(core::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace verided
