/*
 * Pins base64 encoding and decoding to exact texts. Known byte strings are taken both ways,
 * near-miss texts must be refused, and the checked decoder must also say why it refused. The plain
 * and checked padded decoders are run on the same bad texts, so they must agree on refusal.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace verided::core::base64 {
namespace {

TEST(Base64, EncodesTheRfc4648VectorsInBothAlphabetsAndPaddings) {
  struct Case {
    std::string_view bytes, padded, unpadded;
  };
  const Case cases[] = {{"", "", ""},           {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},
                        {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"}};
  // None of these texts holds a symbol that differs between the alphabets, so the high bytes below
  // cover that difference.
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.bytes), c.padded);
    EXPECT_EQ(encode(c.bytes, Alphabet::Url, Padding::Without), c.unpadded);
    EXPECT_EQ(decode_padded(c.padded), c.bytes);
    EXPECT_EQ(decode_unpadded(c.unpadded, Alphabet::Url), c.bytes);
  }
  // The bits regroup as 62, 63, 62, 63, the two values whose symbols differ between the alphabets.
  const std::string high("\xfb\xff\xbf", 3);
  EXPECT_EQ(encode(high), "+/+/");
  EXPECT_EQ(encode(high, Alphabet::Url), "-_-_");
  EXPECT_EQ(decode_unpadded("-_-_", Alphabet::Url), high);
  EXPECT_EQ(decode_unpadded("-_-_"), std::nullopt);
}

TEST(Base64, RefusesEveryTextThatIsNotTheOneCanonicalForm) {
  // "Zh" has the right length, but h is 33 (100001) and its low four bits, which belong to no
  // byte, must be zero; g is 32 and passes.
  for (std::string_view text : {"Zh", "Zg=", "Z", "Zg==", "Z g", "Zm9v\n", "Zg=a"})
    EXPECT_EQ(decode_unpadded(text), std::nullopt) << text;
  for (std::string_view text : {"Zg", "Zg=", "Zh==", "Zg=A", "=Zg=", "Zm9vYg===", "Z==="})
    EXPECT_EQ(decode_padded(text), std::nullopt) << text;
}

}  // namespace
TEST(Base64, APaddedTextsRefusalSaysWhy) {
  using Kind = DecodeError::Kind;
  struct Case {
    std::string_view text;
    DecodeError error;
    std::string_view message;
  };
  // "aG k=" also has a bad length of 5, yet the symbol is what gets reported. In "aGl=" the l is
  // 37 (100101), whose two spare low bits are not zero.
  const Case cases[] = {
      {"aG k=", {Kind::InvalidSymbol, ' ', 2, 0}, "Invalid symbol 32, offset 2."},
      {"a=Gk", {Kind::InvalidSymbol, '=', 1, 0}, "Invalid symbol 61, offset 1."},
      {"aGk\n", {Kind::InvalidSymbol, '\n', 3, 0}, "Invalid symbol 10, offset 3."},
      {"aGkaa", {Kind::InvalidLength, 0, 0, 5}, "Invalid input length: 5"},
      {"aGk", {Kind::InvalidPadding}, "Invalid padding"},
      {"aGk==", {Kind::InvalidPadding}, "Invalid padding"},
      {"aGlp====", {Kind::InvalidPadding}, "Invalid padding"},
      {"aGl=", {Kind::InvalidLastSymbol, 'l', 2, 0}, "Invalid last symbol 108, offset 2."},
  };
  for (const Case& c : cases) {
    auto decoded = decode_padded_checked(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
    EXPECT_EQ(decoded.error().message(), c.message);
    EXPECT_FALSE(decode_padded(c.text).has_value());
  }
  EXPECT_EQ(decode_padded_checked("aGk=").value(), "hi");
  EXPECT_EQ(decode_padded_checked("").value(), "");
}

}  // namespace verided::core::base64
