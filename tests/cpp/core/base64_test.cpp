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
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.bytes), c.padded);
    EXPECT_EQ(encode(c.bytes, Alphabet::Url, Padding::Without), c.unpadded);
    EXPECT_EQ(decode_padded(c.padded), c.bytes);
    EXPECT_EQ(decode_unpadded(c.unpadded, Alphabet::Url), c.bytes);
  }
  const std::string high("\xfb\xff\xbf", 3);
  EXPECT_EQ(encode(high), "+/+/");
  EXPECT_EQ(encode(high, Alphabet::Url), "-_-_");
  EXPECT_EQ(decode_unpadded("-_-_", Alphabet::Url), high);
  EXPECT_EQ(decode_unpadded("-_-_"), std::nullopt);
}

TEST(Base64, RefusesEveryTextThatIsNotTheOneCanonicalForm) {
  for (std::string_view text : {"Zh", "Zg=", "Z", "Zg==", "Z g", "Zm9v\n", "Zg=a"})
    EXPECT_EQ(decode_unpadded(text), std::nullopt) << text;
  for (std::string_view text : {"Zg", "Zg=", "Zh==", "Zg=A", "=Zg=", "Zm9vYg===", "Z==="})
    EXPECT_EQ(decode_padded(text), std::nullopt) << text;
}

}  // namespace
}  // namespace verided::core::base64
