/*
 * Exercises compile_org, which flattens a nested organisation definition into a map of nodes keyed
 * by address text, with an index from role id to address. Small builders put definitions together
 * in memory, and failure() reduces a compile to "ok" or its error text, so the cases pin exact
 * wording as well as numbering. The cases go from numbering through broken references, size and
 * depth limits and suspension below a vacant head, and end with reading a definition from JSON.
 * Tests share no state.
 */
#include "governance/compiled_org.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace verided::governance {
namespace {

// Leaving out reports_to keeps the reference unset, so the reference checks have nothing to follow
// for this role.
RoleConfig role(std::string id, std::optional<std::string> reports_to = std::nullopt) {
  RoleConfig r;
  r.id = id;
  r.name = "Name " + id;
  r.reports_to_role_id = std::move(reports_to);
  return r;
}

// The head id is stored as given and not compared with the roles, which lets tests name a head
// that no role declares. Teams and nested departments start empty and are pushed by the caller.
DepartmentConfig department(std::string id, std::string head, std::vector<RoleConfig> roles) {
  DepartmentConfig d;
  d.id = id;
  d.name = "Dept " + id;
  d.head_role_id = std::move(head);
  d.roles = std::move(roles);
  return d;
}

OrgDefinition org(std::vector<DepartmentConfig> departments) {
  return OrgDefinition{"acme", "Acme", std::move(departments)};
}

// Success maps to "ok", so one string comparison covers both outcomes.
std::string failure(const OrgDefinition& def) {
  auto compiled = compile_org(def);
  return compiled ? "ok" : compiled.error().message();
}

// The order is whatever the nodes map yields; the numbering test expects it to be text order.
std::vector<std::string> keys(const CompiledOrg& c) {
  std::vector<std::string> out;
  for (const auto& [k, v] : c.nodes) out.push_back(k);
  return out;
}

// Keeps the list order, so a comparison checks the order of children and not just which ones are
// there.
std::vector<std::string> node_texts(const std::vector<Address>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.text());
  return out;
}

TEST(CompileOrg, AssignsAddressesByTheNumberingRule) {
  // Departments count D1, D2 at their level and the head takes R1. Other roles continue from R2
  // below the head, so a is D1-R1-R2 and b is D1-R1-R3. Team t1 hangs off the head as T1, its lead
  // l1 is D1-R1-T1-R1 and member c goes below the lead. The nested department starts again at D1
  // under D1-R1.
  DepartmentConfig d = department("eng", "h1", {role("h1"), role("a"), role("b")});
  TeamConfig t{"t1", "Team", "l1", {role("l1"), role("c")}};
  d.teams.push_back(t);
  d.departments.push_back(department("sub", "s1", {role("s1")}));
  auto compiled = compile_org(org({d, department("ops", "h2", {role("h2")})}));
  ASSERT_TRUE(compiled) << compiled.error().message();

  EXPECT_EQ(keys(*compiled), (std::vector<std::string>{"D1-R1", "D1-R1-D1-R1", "D1-R1-R2", "D1-R1-R3", "D1-R1-T1-R1",
                                                        "D1-R1-T1-R1-R2", "D2-R1"}));
  const OrgNode& head = *compiled->node("D1-R1");
  // Only direct children count, so c is absent. The order is roles, then teams, then departments,
  // unlike the text order of the map above, where D1-R1-D1-R1 comes before D1-R1-R2.
  EXPECT_EQ(node_texts(head.children),
            (std::vector<std::string>{"D1-R1-R2", "D1-R1-R3", "D1-R1-T1-R1", "D1-R1-D1-R1"}));
  EXPECT_FALSE(head.parent_address);
  EXPECT_EQ(compiled->node("D1-R1-T1-R1-R2")->parent_address->text(), "D1-R1-T1-R1");
  EXPECT_EQ(compiled->node("D1-R1-T1-R1")->node_id, "l1");
  EXPECT_EQ(compiled->role_address("c")->text(), "D1-R1-T1-R1-R2");
  EXPECT_EQ(compiled->role_address("s1")->text(), "D1-R1-D1-R1");
  EXPECT_EQ(compiled->role_index.size(), 7u);

  // The starting node is included: the lead and c make two.
  EXPECT_EQ(compiled->nodes_under(*Address::parse("D1-R1-T1-R1")).size(), 2u);
}

TEST(CompileOrg, EveryPlacedAddressReadsBackFromItsText) {
  const CompiledOrg compiled = *compile_org(org({department("eng", "h", {role("h"), role("a")})}));
  for (const auto& [text, node] : compiled.nodes) EXPECT_FALSE(reparse_failure(node.address)) << text;

  // Addresses extended without the grammar check, as only such code can make them.
  const Address r1 = *Address::parse("R1");
  // An unset message means the address must read back; a set one is a fragment to look for in the
  // error.
  struct Case {
    Address address;
    std::optional<std::string> message;
  };
  // R1 plus a role numbered 0 breaks the rule that numbers start at 1, and R1 plus D1 ends in a
  // department with no role behind it.
  const std::vector<Case> cases{
      {*Address::parse("D1-R1-T2-R3"), std::nullopt},
      {r1.with({NodeType::Role, 0}), "invalid sequence number '0': must be >= 1"},
      {r1.with({NodeType::Department, 1}), "Department (D) segment must be immediately followed by a Role (R) segment"},
  };
  for (const Case& c : cases) {
    const auto failure = reparse_failure(c.address);
    ASSERT_EQ(failure.has_value(), c.message.has_value()) << c.address.text();
    // Dereferencing c.message relies on the ASSERT above having shown that both optionals agree.
    if (failure) EXPECT_NE(failure->message().find(*c.message), std::string::npos) << failure->message();
  }
}

TEST(CompileOrg, EmptyDefinitionAndEmptyTeams) {
  auto empty = compile_org(org({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->nodes.empty());
  EXPECT_TRUE(empty->role_index.empty());

  DepartmentConfig d = department("eng", "h", {role("h")});
  // A team without roles still uses up T1, so the lead of the next team lands on T2.
  d.teams.push_back(TeamConfig{"t1", "Empty", "nobody", {}});
  d.teams.push_back(TeamConfig{"t2", "Second", "l2", {role("l2")}});
  auto compiled = compile_org(org({d}));
  ASSERT_TRUE(compiled);
  EXPECT_EQ(compiled->role_address("l2")->text(), "D1-R1-T2-R1");
}

TEST(CompileOrg, ReferenceRefusals) {
  // The two y roles sit in different departments, so ids must be unique across the whole
  // organisation and not just within a unit.
  EXPECT_EQ(failure(org({department("a", "x", {role("x"), role("y")}), department("b", "z", {role("y")})})),
            "duplicate role ID: 'y'");
  EXPECT_EQ(failure(org({department("a", "x", {role("x", "ghost")})})),
            "dangling reference: role 'x' references non-existent role 'ghost'");
  // A head id declared by no role is no target either.
  EXPECT_EQ(failure(org({department("a", "boss", {role("x", "boss")})})),
            "dangling reference: role 'x' references non-existent role 'boss'");
  EXPECT_EQ(failure(org({department("a", "x", {role("x", "x")})})),
            "cycle detected in reporting chain: [\"x\", \"x\"]");
  // x only leads into the loop. The message leaves it out and starts at a, the first role met
  // twice on the way x, a, b, c, a.
  EXPECT_EQ(failure(org({department("d", "x", {role("x", "a"), role("a", "b"), role("b", "c"), role("c", "a")})})),
            "cycle detected in reporting chain: [\"a\", \"b\", \"c\", \"a\"]");
}

TEST(CompileOrg, Limits) {
  // The head is not its own child, so h plus 500 roles sits exactly on the limit and the next role
  // makes 501.
  std::vector<RoleConfig> roles{role("h")};
  for (int i = 0; i < 500; ++i) roles.push_back(role("r" + std::to_string(i)));
  EXPECT_EQ(failure(org({department("d", "h", roles)})), "ok");
  roles.push_back(role("one-too-many"));
  EXPECT_EQ(failure(org({department("d", "h", roles)})), "children limit exceeded: parent 'h' has 501 children (max 500)");

  // No role declares "lead", so none of the 501 roles takes the head's place and all count as its
  // children. The error names the lead and not h, since the limit is per parent.
  TeamConfig team{"t", "T", "lead", {}};
  for (int i = 0; i < 501; ++i) team.roles.push_back(role("t" + std::to_string(i)));
  DepartmentConfig with_team = department("d", "h", {role("h")});
  with_team.teams.push_back(team);
  EXPECT_EQ(failure(org({with_team})), "children limit exceeded: parent 'lead' has 501 children (max 500)");

  // 24 nested departments reach depth 48 plus a role: 49; the 25th level gives 50 for its
  // head and 51 for a member role.
  auto nested = [](int levels, bool member) {
    DepartmentConfig inner = department("d" + std::to_string(levels), "h" + std::to_string(levels),
                                        {role("h" + std::to_string(levels))});
    if (member) inner.roles.push_back(role("m"));
    // Builds from the inside out: the deepest department comes first, and each round wraps a copy
    // of the tree so far until d1 is outermost.
    for (int i = levels - 1; i >= 1; --i) {
      DepartmentConfig outer = department("d" + std::to_string(i), "h" + std::to_string(i), {role("h" + std::to_string(i))});
      outer.departments.push_back(inner);
      inner = outer;
    }
    return org({inner});
  };
  EXPECT_EQ(failure(nested(25, false)), "ok");
  EXPECT_EQ(failure(nested(25, true)), "depth limit exceeded: depth 51 exceeds maximum 50");
  // 51 levels of two segments give 102. That is past the depth limit too, but the address length
  // is what gets reported.
  EXPECT_EQ(failure(nested(51, false)),
            "grammar violation during compilation: address has 102 segments, maximum is 100");
}

TEST(CompileOrg, NodeLimit) {
  std::vector<DepartmentConfig> departments;
  int n = 0;
  // Each department holds a head and 499 roles, so 200 of them give exactly 100000 nodes while
  // staying below the children limit. n runs on across departments to keep the ids unique.
  for (int d = 0; d < 200; ++d) {
    std::vector<RoleConfig> roles{role("h" + std::to_string(d))};
    for (int i = 0; i < 499; ++i) roles.push_back(role("r" + std::to_string(n++)));
    departments.push_back(department("d" + std::to_string(d), "h" + std::to_string(d), roles));
  }
  EXPECT_EQ(failure(org(departments)), "ok");
  departments.push_back(department("last", "hl", {role("hl")}));
  EXPECT_EQ(failure(org(departments)), "node limit exceeded: 100001 nodes (max 100000)");
}

TEST(CompileOrg, SuspensionAndPhantomHeads) {
  RoleConfig boss = role("h");
  // Both flags are needed for suspension. It leaves the vacant head itself alone and travels down
  // the tree, reaching c even though its direct parent l is filled.
  boss.is_vacant = true;
  boss.auto_suspend_on_vacancy = true;
  DepartmentConfig d = department("d", "h", {boss, role("a")});
  d.teams.push_back(TeamConfig{"t", "T", "l", {role("l"), role("c")}});
  auto compiled = compile_org(org({d}));
  ASSERT_TRUE(compiled);
  EXPECT_FALSE(compiled->node("D1-R1")->is_suspended);
  EXPECT_TRUE(compiled->node("D1-R1")->is_vacant);
  for (const char* below : {"D1-R1-R2", "D1-R1-T1-R1", "D1-R1-T1-R1-R2"}) {
    EXPECT_TRUE(compiled->node(below)->is_suspended) << below;
  }

  // d holds its own copy of boss, so the flag is changed there. The head stays vacant, which alone
  // suspends nobody.
  d.roles[0].auto_suspend_on_vacancy = false;
  compiled = compile_org(org({d}));
  for (const auto& [k, node] : compiled->nodes) EXPECT_FALSE(node.is_suspended) << k;

  // A head id naming no role of its unit: a vacant head without definition, which never
  // takes the index entry of a role declared elsewhere.
  DepartmentConfig first = department("a", "x", {role("x"), role("shared")});
  // The head id belongs to a role of the other department, so D2-R1 becomes a placeholder that
  // takes its name from the id.
  DepartmentConfig second = department("b", "shared", {role("y")});
  compiled = compile_org(org({first, second}));
  ASSERT_TRUE(compiled);
  const OrgNode& phantom = *compiled->node("D2-R1");
  EXPECT_FALSE(phantom.role_definition);
  EXPECT_TRUE(phantom.is_vacant);
  EXPECT_EQ(phantom.name, "shared");
  EXPECT_EQ(compiled->role_address("shared")->text(), "D1-R1-R2");
  // Declared after the phantom, the role still wins the entry.
  compiled = compile_org(org({second, first}));
  // With the order swapped, department a is D2, and its second role moves to D2-R1-R2.
  EXPECT_EQ(compiled->role_address("shared")->text(), "D2-R1-R2");
}

TEST(OrgDefinitionJson, ReadsTheSameRecords) {
  // The unknown member "extra" is tolerated, and the absent agent_id and teams read as unset and
  // empty.
  auto def = OrgDefinition::deserialize(R"({"org_id": "acme", "name": "Acme", "extra": 1, "departments": [
      {"id": "d", "name": "D", "head_role_id": "h", "roles": [{"id": "h", "name": "H", "is_vacant": true}]}]})");
  ASSERT_TRUE(def) << def.error().message;
  ASSERT_EQ(def->departments.size(), 1u);
  EXPECT_TRUE(def->departments[0].roles[0].is_vacant);
  EXPECT_FALSE(def->departments[0].roles[0].agent_id);
  EXPECT_TRUE(def->departments[0].teams.empty());

  auto missing = OrgDefinition::deserialize(R"({"org_id": "acme", "name": "Acme"})");
  ASSERT_FALSE(missing);
  // rfind with position 0 is a prefix test, which leaves the rest of the message open.
  EXPECT_EQ(missing.error().message.rfind("missing field `departments`", 0), 0u) << missing.error().message;
  auto team = OrgDefinition::deserialize(
      R"({"org_id": "a", "name": "A", "departments": [{"id": "d", "name": "D", "head_role_id": "h", "teams": [{"id": "t"}]}]})");
  ASSERT_FALSE(team);
  EXPECT_EQ(team.error().message.rfind("missing field `name`", 0), 0u) << team.error().message;
}

}  // namespace
}  // namespace verided::governance
