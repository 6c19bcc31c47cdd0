#include "redact/log_safety.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ls = verided::redact::log_safety;

TEST(Fingerprint, IsAFourByteBlake2bDigest) {
  // Reference values of BLAKE2b with digest length 4; around the 128-byte block size too.
  const std::pair<std::string, const char*> cases[] = {
      {"", "00000000"},
      {"abc", "63906248"},
      {"hello world", "279e2877"},
      {std::string(128, 'a'), "12cabd16"},
      {std::string(129, 'a'), "55ada03e"},
      {std::string(257, 'a'), "a0785bb1"},
  };
  for (const auto& [input, fp] : cases) EXPECT_EQ(ls::fingerprint(input), fp) << input.size();
  // Not the first four bytes of the 64-byte digest (ba80a53f... for "abc").
  EXPECT_NE(ls::fingerprint("abc"), "ba80a53f");
}

TEST(LogSafeText, ShortHarmlessTextIsVerbatimEverythingElseIsFingerprinted) {
  const std::string limit(256, 'a');
  EXPECT_EQ(ls::LogSafeText(limit).to_string(), limit);
  const std::string over = limit + "a";
  EXPECT_EQ(ls::LogSafeText(over).to_string(), "<unsafe:len=257+fp=" + ls::fingerprint(over) + ">");

  for (std::string unsafe : {std::string("a\nb"), std::string("a\tb"), std::string("a\x7f"),
                             std::string("a\u0085"), std::string("a\u2028"), std::string("a\u202e"),
                             std::string("\u2066x"), std::string("nul\0x", 5), std::string("bad \xff")}) {
    ls::LogSafeText t(unsafe);
    EXPECT_FALSE(t.is_verbatim()) << unsafe;
    EXPECT_EQ(t.to_string(), fmt::format("<unsafe:len={}+fp={}>", unsafe.size(), ls::fingerprint(unsafe)));
  }
  for (std::string safe : {"caf\u00e9", "\u65e5\u672c\u8a9e", "\u00a0x\u2027\u202f\u206a", ""}) {
    EXPECT_EQ(ls::LogSafeText(safe).to_string(), safe);
  }

  // Lengths count bytes: 99 three-byte letters and one line separator.
  std::string cjk;
  for (int i = 0; i < 99; ++i) cjk += "\u65e5";
  cjk += "\u2028";
  EXPECT_EQ(ls::LogSafeText(cjk).to_string(), "<unsafe:len=300+fp=" + ls::fingerprint(cjk) + ">");
  EXPECT_EQ(fmt::format("[{}]", ls::LogSafeText("ok")), "[ok]");
}
