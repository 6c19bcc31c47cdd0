/*
 * Pins how version_precedes ranks dotted version strings, tried on pairs in both directions and
 * then as the comparator of a sort.
 */
#include "workflow/version_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using verided::workflow::version_precedes;

TEST(VersionOrder, ComparesComponentsAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool a_first;
    bool b_first;
  };
  // Two false flags mean the pair ranks as equal, as 1.02 and 1.2 do because both second pieces
  // read as 2. When one version runs out of pieces with all before them equal, the shorter comes
  // first, so 1.2 precedes 1.2.0.
  const Case cases[] = {
      {"1.9", "1.10", true, false},
      {"1.2", "1.2.0", true, false},
      {"1.02", "1.2", false, false},
      {"a2.0", "1.0", true, false},  // "a2" reads as 0
      {"+3", "2", false, true},      // "+3" reads as 3
      {"-3", "0", false, false},     // "-3" reads as 0
      {"99999999999999999999", "1", true, false},  // beyond u64: 0
      {"18446744073709551615", "18446744073709551614", false, true},
      {"", "0", false, false},  // one empty piece, read as 0
      {"1.", "1.0", false, false},
      {"1", "1.", true, false},
      {"++1", "1", true, false},
      {"+", "1", true, false},
      {"2.0.0", "10", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(version_precedes(c.a, c.b), c.a_first) << c.a << " vs " << c.b;
    EXPECT_EQ(version_precedes(c.b, c.a), c.b_first) << c.b << " vs " << c.a;
  }
}

TEST(VersionOrder, SortsAscendingWithTheLatestLast) {
  std::vector<std::string> versions{"1.10", "1.2", "0.9.1", "1.9", "2", "1.2.0"};
  // No two of these versions rank as equal, so one order alone is right.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const std::string& a, const std::string& b) { return version_precedes(a, b); });
  EXPECT_EQ(versions, (std::vector<std::string>{"0.9.1", "1.2", "1.2.0", "1.9", "1.10", "2"}));
}
