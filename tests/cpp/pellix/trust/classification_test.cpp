#include "pellix/trust/classification.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace verided::pellix::trust {
namespace {

using L = ClassificationLevel;

TEST(ClassificationMembersTest, SharedLevelsAreWrittenInAscendingOrder) {
  struct Case {
    std::vector<L> added;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{L::Secret, L::Public}, R"({"shared_classifications":["public","secret"]})"},
      {{}, R"({"shared_classifications":[]})"},
      {{L::TopSecret, L::Confidential, L::Restricted, L::Public, L::Secret, L::Public},
       R"({"shared_classifications":["public","restricted","confidential","secret","top_secret"]})"},
  };
  for (const auto& c : cases) {
    std::set<L> levels;
    for (L level : c.added) levels.insert(level);
    std::string out = "{";
    write_shared_classifications_member(out, levels);
    out += '}';
    EXPECT_EQ(out, c.expected);
  }
}

TEST(ClassificationMembersTest, MembersJoinAnObjectUnderConstruction) {
  std::string out = R"({"source_unit_address":"D1-R1")";
  write_shared_classifications_member(out, {L::Confidential});
  write_min_clearance_member(out, L::TopSecret);
  out += '}';
  EXPECT_EQ(out, R"({"source_unit_address":"D1-R1","shared_classifications":["confidential"],)"
                 R"("min_clearance":"top_secret"})");
  std::string first = "{";
  write_min_clearance_member(first, L::Public);
  EXPECT_EQ(first, R"({"min_clearance":"public")");
}

}  // namespace
}  // namespace verided::pellix::trust
