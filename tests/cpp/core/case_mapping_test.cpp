#include "core/case_mapping.hpp"

#include <gtest/gtest.h>

#include <string>

namespace verided::core::case_mapping {
namespace {

TEST(CaseMapping, MapsByTheDefaultFullMappingsOfTheRootLocale) {
  struct Case {
    std::string text, upper, lower;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Mixed ASCII 09_-", "MIXED ASCII 09_-", "mixed ascii 09_-"},
      // Full mappings change the length: sharp s upper-cases to two letters.
      {"stra\xc3\x9f" "e", "STRASSE", "stra\xc3\x9f" "e"},
      // A capital sigma at the end of a word lower-cases to the final form.
      {"\xce\xa3\xce\x91\xce\xa3 x", "\xce\xa3\xce\x91\xce\xa3 X", "\xcf\x83\xce\xb1\xcf\x82 x"},
      // No Turkish rules: capital I with a dot lower-cases to i and a combining dot,
      // and a plain i upper-cases to a plain I.
      {"\xc4\xb0i", "\xc4\xb0I", "i\xcc\x87i"},
      // Ill-formed bytes pass through untouched between mapped letters.
      {std::string("A\xff\xc3\x84z", 5), std::string("A\xff\xc3\x84Z", 5), std::string("a\xff\xc3\xa4z", 5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upper_case(c.text), c.upper) << c.text;
    EXPECT_EQ(lower_case(c.text), c.lower) << c.text;
  }
}

}  // namespace
}  // namespace verided::core::case_mapping
