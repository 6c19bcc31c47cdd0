/*
 * Fixes the text form and grammar of organisational addresses, chains of D, T and R segments in
 * which a D or T must be followed by an R. Parsing tests cover what is normalised, what is refused
 * and which error is reported first; navigation tests then work on parsed addresses to find
 * ancestors, parents, common ancestors and units. The last test pins the message and debug texts
 * of the error types. Small helpers turn results into strings so that cases can sit in tables.
 */
#include "governance/addressing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace verided::governance {
namespace {

// The "ok:" prefix keeps an accepted address apart from an error message, so one string comparison
// covers both outcomes.
std::string parse_error(std::string_view text) {
  auto parsed = Address::parse(text);
  return parsed ? "ok:" + parsed->text() : parsed.error().message();
}

Address addr(std::string_view text) {
  auto parsed = Address::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

std::vector<std::string> texts(const std::vector<Address>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.text());
  return out;
}

// The first segment is there before the loop, so n counts segments from 1 upwards; 3 gives
// "R1-R1-R1".
std::string repeat_roles(std::size_t n) {
  std::string s = "R1";
  for (std::size_t i = 1; i < n; ++i) s += "-R1";
  return s;
}

TEST(AddressParse, AcceptsAndCanonicalises) {
  // Spaces around pieces, lower case, leading zeros and a plus sign are accepted on input but
  // vanish from the stored text. 4294967295 is the largest 32-bit unsigned value and still fits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  d1 - r1 ", "D1-R1"}, {"D01-R001", "D1-R1"},       {"D+1-R1", "D1-R1"},
      {"R1", "R1"},            {"R1-R2", "R1-R2"},          {"D1-R1-R2-R3", "D1-R1-R2-R3"},
      {"R4294967295", "R4294967295"}, {"d1-r1-t2-r1-r3", "D1-R1-T2-R1-R3"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_error(in), "ok:" + out) << in;
}

TEST(AddressParse, RefusalsCarryTheirTexts) {
  const std::string dept = "Department (D) segment must be immediately followed by a Role (R) segment";
  const std::string team = "Team (T) segment must be immediately followed by a Role (R) segment";
  const std::string malformed = "segment must be a type character (D/T/R) followed by a positive integer, got: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "address must contain at least one segment"},
      {" \t\u3000", "address must contain at least one segment"},
      {"D1-R1-", malformed + "''"},
      {"D1--R1", malformed + "''"},
      {"D", malformed + "'D'"},
      {"D1", dept},
      {"D1-R1-T1", team},
      {"D1-T1-R1", dept},
      {"X1-R1", "unrecognized node type character: 'X'"},
      {"x1-R1", "unrecognized node type character: 'x'"},
      {"\u00e91-R1", "unrecognized node type character: '\u00e9'"},
      {"D0-R1", "invalid sequence number '0': must be >= 1"},
      {"R00", "invalid sequence number '00': must be >= 1"},
      {"D1-Rabc", "invalid sequence number 'abc': must be >= 1"},
      {"R4294967296", "invalid sequence number '4294967296': must be >= 1"},
      {"R+", "invalid sequence number '+': must be >= 1"},
      {"R-1", malformed + "'R'"},
      {"R1 2", "invalid sequence number '1 2': must be >= 1"},
      // The first bad piece is reported, never the grammar.
      {"D1-X1-Q", "unrecognized node type character: 'X'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_error(in), out) << in;
}

TEST(AddressParse, SegmentLimit) {
  EXPECT_EQ(parse_error(repeat_roles(100)), "ok:" + repeat_roles(100));
  EXPECT_EQ(parse_error(repeat_roles(101)), "address has 101 segments, maximum is 100");
  // The count is reported before any piece is looked at.
  EXPECT_EQ(parse_error(repeat_roles(100) + "-X"), "address has 101 segments, maximum is 100");

  // Building from segments bypasses the text parser, so the limit has to hold there too.
  std::vector<AddressSegment> many(101, AddressSegment{NodeType::Role, 1});
  auto built = Address::from_segments(many);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "address has 101 segments, maximum is 100");
  EXPECT_EQ(built.error().debug(), "TooManySegments(101)");
  EXPECT_EQ(Address::from_segments({}).error().message(), "address must contain at least one segment");
  // A zero is refused when a segment is made, with the same text as parsing gives.
  EXPECT_EQ(AddressSegment::make(NodeType::Role, 0).error().message(), "invalid sequence number '0': must be >= 1");
}

TEST(AddressPrefixes, Navigation) {
  const Address a = addr("D1-R1-T1-R1-R2");
  // Prefixes are cut just after a role: "D1" and "D1-R1-T1" are left out because they would break
  // the grammar. role_prefixes adds the address itself at the end.
  EXPECT_EQ(texts(a.ancestors()), (std::vector<std::string>{"D1-R1", "D1-R1-T1-R1"}));
  EXPECT_EQ(texts(a.role_prefixes()), (std::vector<std::string>{"D1-R1", "D1-R1-T1-R1", "D1-R1-T1-R1-R2"}));
  EXPECT_TRUE(addr("D1-R1").ancestors().empty());

  // The parent is found by dropping the last segment, and exists when what remains ends in a role.
  EXPECT_EQ(addr("D1-R1-R2").parent()->text(), "D1-R1");
  // Dropping the last segment leaves "D1-R1-T1", so a team head has no parent although it has
  // ancestors.
  EXPECT_FALSE(addr("D1-R1-T1-R1").parent());
  EXPECT_FALSE(addr("D1-R1-D2-R1").parent());
  EXPECT_FALSE(addr("D1-R1").parent());
  EXPECT_FALSE(addr("R1").parent());

  EXPECT_TRUE(addr("D1-R1").is_prefix_of(addr("D1-R1-R2")));
  // An address is not its own prefix.
  EXPECT_FALSE(addr("D1-R1").is_prefix_of(addr("D1-R1")));
  // Segments are compared, not characters, so R10 does not fall under R1.
  EXPECT_FALSE(addr("D1-R1").is_prefix_of(addr("D1-R10")));
}

TEST(AddressPrefixes, LowestCommonAncestor) {
  auto lca = [](std::string_view x, std::string_view y) {
    auto l = addr(x).lca(addr(y));
    return l ? l->text() : std::string("none");
  };
  EXPECT_EQ(lca("D1-R1-T1-R1", "D1-R1-T2-R1"), "D1-R1");
  // The shared segments are D1-R1-T1, which cannot stand alone, so the result backs up to D1-R1.
  EXPECT_EQ(lca("D1-R1-T1-R1", "D1-R1-T1-R2"), "D1-R1");
  EXPECT_EQ(lca("D1-R1", "D1-R1-T1-R1"), "D1-R1");
  EXPECT_EQ(lca("D1-R1", "D2-R1"), "none");
  // Equal addresses give the address itself, unlike the strict prefix test.
  EXPECT_EQ(lca("D1-R1-R3", "D1-R1-R3"), "D1-R1-R3");
}

TEST(AddressPrefixes, Units) {
  auto show = [](const std::optional<Address>& a) { return a ? a->text() : std::string("none"); };
  // A unit is named up to and including its head role, so R3 in the team maps to D1-R1-T1-R1.
  EXPECT_EQ(show(addr("D1-R1-T1-R1-R3").team_segment()), "D1-R1-T1-R1");
  EXPECT_EQ(show(addr("D1-R1-R2").team_segment()), "none");
  EXPECT_EQ(show(addr("D1-R1-T1-R1").department_segment()), "D1-R1");
  // With nested departments the innermost one is taken.
  EXPECT_EQ(show(addr("D1-R1-D2-R1-R5").department_segment()), "D1-R1-D2-R1");
  EXPECT_EQ(show(addr("D1-R1-T1-R1-R3").containment_unit()), "D1-R1-T1-R1");
  EXPECT_EQ(show(addr("D1-R1-R4").containment_unit()), "D1-R1");
  // A chain of roles with no department or team belongs to no unit.
  EXPECT_EQ(show(addr("R1-R2").containment_unit()), "none");
}

TEST(ZarnErrorText, MessagesAndDebugForms) {
  // An empty parse error has wording of its own, different from the "at least one segment" text
  // that Address::parse gives for blank input.
  EXPECT_EQ(ZarnError(AddressParseError{}).message(), "address is empty");
  EXPECT_EQ(ZarnError(AddressParseError{}).debug(), "Address(Empty)");
  EXPECT_EQ(ZarnError(AddressError::team_needs_role()).message(),
            "Team (T) segment must be immediately followed by a Role (R) segment");
  EXPECT_EQ(ZarnError(CompilationError::grammar_violation(AddressError::team_needs_role())).message(),
            "grammar violation during compilation: Team (T) segment must be immediately followed by a Role (R) segment");
  // Ids are printed as a quoted list with inner quotes escaped, so b" appears as "b\"" and cannot
  // be mistaken for the end of an entry.
  EXPECT_EQ(ZarnError(CompilationError::cycle_detected({"a", "b\"", "a"})).message(),
            "cycle detected in reporting chain: [\"a\", \"b\\\"\", \"a\"]");
  EXPECT_EQ(CompilationError::cycle_detected({}).message(), "cycle detected in reporting chain: []");
  EXPECT_EQ(CompilationError::children_exceeded("R1", 101, 100).message(),
            "children limit exceeded: parent 'R1' has 101 children (max 100)");
  EXPECT_EQ(ZarnError(StoreError::capacity(10, 10)).message(), "store capacity exceeded: 10 items (max 10)");
  EXPECT_EQ(ZarnError::invalid_action("empty").message(), "action refused: empty");
  EXPECT_EQ(ZarnError::invalid_action("empty").debug(), "InvalidAction { reason: \"empty\" }");
  EXPECT_EQ(ZarnError::governance("x").message(), "governance: x");
  // With no details supplied the message falls back to a general sentence instead of naming the
  // two orgs.
  EXPECT_EQ((ZarnError(AccessError{AccessError::Kind::OrgMismatch, {}}).message()),
            "org mismatch: role and knowledge item belong to different organizations");
  EXPECT_EQ((ZarnError(AccessError{AccessError::Kind::OrgMismatch, {}}).debug()), "Access(OrgMismatch)");
  EXPECT_EQ((ListMembership{ListMembership::Kind::DeniedByDenyList, {}}.debug()), "DeniedByDenyList");
  EXPECT_EQ((ListMembership{ListMembership::Kind::MalformedDeclaration, "empty"}.debug()),
            "MalformedDeclaration(\"empty\")");
  // The debug form spells out the nesting, from the outer error through the grammar violation to
  // the character, while message() gives just the innermost text for address errors.
  EXPECT_EQ(ZarnError(AddressError::unrecognized(U'x')).debug(),
            "Address(GrammarViolation(UnrecognizedNodeType('x')))");
}

}  // namespace
}  // namespace verided::governance
