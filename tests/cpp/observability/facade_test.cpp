/*
 * Checks that JSON text comes out as pure ASCII with its meaning unchanged.
 */
#include "observability/facade.hpp"

#include <gtest/gtest.h>

namespace {

using verided::observability::facade::escape_non_ascii;

TEST(EscapeNonAscii, BasicPlaneSurrogatePairsAndExistingEscapes) {
  EXPECT_EQ(escape_non_ascii(R"({"k":"é"})"), R"({"k":"\u00e9"})");
  // U+1F600 lies above the basic plane: 0xF600 past 0x10000 splits into d83d and de00.
  EXPECT_EQ(escape_non_ascii("\"\xF0\x9F\x98\x80\""), R"("\ud83d\ude00")");
  EXPECT_EQ(escape_non_ascii(R"("a\u001fb\"é")"), R"("a\u001fb\"\u00e9")");
  EXPECT_EQ(escape_non_ascii(R"({"plain":[1,2.5,true]})"), R"({"plain":[1,2.5,true]})");
  EXPECT_EQ(escape_non_ascii(""), "");
}

}  // namespace
