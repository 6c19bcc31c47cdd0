// The in-process directory's filters: the subset of RFC 4515 it reads, and the nesting bound
// that a search applies even with nothing in scope.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "identity/directory.hpp"
#include "support/run_task.hpp"

namespace verided::identity {
namespace {

// Takes both arguments by value and moves them on, so a test can pass braced temporaries.
DirectoryEntry entry(std::string dn,
                     std::unordered_map<std::string, std::vector<std::string>> attributes) {
  return DirectoryEntry{std::move(dn), std::move(attributes)};
}

TEST(DirectoryFilter, SubsetOfRfc4515) {
  // The attribute named "age>" shows how "(age>=3)" is read: as equality between the name "age>"
  // and the value "3", not as an ordering. That is why "(age>=30)" is false.
  const DirectoryEntry alice =
      entry("uid=a,dc=example,dc=com",
            {{"cn", {"Alice"}}, {"sn", {"b"}}, {"objectClass", {"person"}}, {"age>", {"3"}}});
  const DirectoryEntry bare = entry("uid=b,dc=example,dc=com", {});
  struct Case {
    const char* filter;
    bool alice;
    bool bare;
  };
  // A trailing star matches by prefix and case counts, so "Al*" finds Alice while "al*" and "*ice"
  // do not. An empty "(&)" holds for both entries, an empty "(|)" for neither.
  const Case cases[] = {
      {"(objectClass=*)", true, false},
      {"(cn=Al*)", true, false},
      {"(cn=al*)", false, false},
      {"(cn=*ice)", false, false},
      {"(&)", true, true},
      {"(|)", false, false},
      {"()", false, false},
      {"  (cn=Alice)  ", true, false},
      {"( cn=Alice)", false, false},
      {"cn=Alice", false, false},
      {"(&(cn=Alice) junk (sn=b))", true, false},
      {"(&)(cn=a))", true, true},
      {"(&(cn=Alice)(sn=c)", true, false},
      {"(age>=30)", false, false},
      {"(age>=3)", true, false},
      {"(|(cn=x)(&(sn=b)(cn=Alice)))", true, false},
  };
  for (const Case& c : cases) {
    // The result is dereferenced unchecked, so this table is only for filters that yield a match
    // or a mismatch; one that yields an error needs its own test.
    EXPECT_EQ(*matches_filter(alice, c.filter), c.alice) << c.filter;
    EXPECT_EQ(*matches_filter(bare, c.filter), c.bare) << c.filter;
  }
}

TEST(DirectoryFilter, NestingDeeperThan128LevelsIsRefused) {
  // Wraps one leaf in the given number of "(&" groups: nested(2) is "(&(&(cn=Alice)))". The leaf
  // adds a further pair of parentheses that the depth leaves out.
  const auto nested = [](int depth) {
    std::string f;
    for (int i = 0; i < depth; ++i) f += "(&";
    f += "(cn=Alice)";
    for (int i = 0; i < depth; ++i) f += ")";
    return f;
  };
  const DirectoryEntry alice = entry("uid=a", {{"cn", {"Alice"}}});
  // Exactly 128 groups around the leaf still match; together with the refusal of 129 below, this
  // pins the bound from both sides.
  EXPECT_TRUE(*matches_filter(alice, nested(128)));
  auto deep = matches_filter(alice, nested(100000));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, DirectoryError::Kind::TooDeep);
  EXPECT_EQ(deep.error().message(), "a filter nested more than 128 levels deep");
  // The search refuses it even with nothing in scope.
  InMemoryDirectory empty;
  auto refused = async::testing::run_task(empty.search_entries("", nested(129), {}));
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace verided::identity
