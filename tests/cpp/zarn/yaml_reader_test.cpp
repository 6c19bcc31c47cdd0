/*
 * Runs short YAML texts through parse_document and read_document and checks either the record that
 * comes out or the exact wording of the refusal. The two template helpers carry this: refusal
 * flattens a result to a string so that tables of text and message can be compared, and read_ok
 * hands back the record for field checks. The tests go from a flat record to nested trees, nesting
 * and alias budgets, tagged and structured values, sets and integer spellings. Each test starts
 * from its own text, so they can run in any order.
 */
#include "zarn/yaml_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "governance/org_definition.hpp"
#include "governance/records.hpp"

namespace verided::zarn::yaml {
namespace {

using governance::DepartmentConfig;
using governance::KnowledgeSharePolicy;
using governance::OrgDefinition;
using governance::RoleConfig;
using governance::ZarnBridge;

// Success is folded into the string "ok", so accepted and refused texts are compared in the same
// way. parse_document returns a plain Document, so a syntax error also arrives through
// read.error().
template <class T>
std::string refusal(std::string_view text) {
  const Document doc = parse_document(text);
  auto read = read_document<T>(doc);
  return read ? std::string("ok") : read.error().message;
}

// EXPECT_TRUE does not stop the test, so after a refusal the caller goes on with a default-built
// T; its later checks may then fail as well, and the first failure is the one to read. T has to be
// default constructible for this.
template <class T>
T read_ok(std::string_view text) {
  const Document doc = parse_document(text);
  auto read = read_document<T>(doc);
  EXPECT_TRUE(read) << (read ? "" : read.error().message);
  return read ? *read : T{};
}

// A plain 42 is taken as the text "42" for a string field. For an optional field `~` and an empty
// value both mean absent, while the quoted 'null' stays a four-letter string.
TEST(YamlRoleConfig, DefaultsAndValueForms) {
  RoleConfig r = read_ok<RoleConfig>("id: 42\nname: n\nagent_id: ~\nunit_id: 'null'\ndescription: {a: [1, 2]}\n");
  EXPECT_EQ(r.id, "42");
  EXPECT_FALSE(r.is_vacant);
  EXPECT_FALSE(r.agent_id);
  EXPECT_EQ(r.unit_id, "null");
  EXPECT_FALSE(read_ok<RoleConfig>("id: a\nname: b\nagent_id:\n").agent_id);

  // Lines and columns count from one: `is_vacant: ` takes 11 characters, so its value starts at
  // column 12. Complaints about the root record itself carry neither path nor position. Key names
  // are case-sensitive, so `Id` leaves `id` missing, and an empty text counts as a record without
  // fields whereas `~` is a value of the wrong type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"id: a\nname: b\nis_vacant: 'true'\n",
       "is_vacant: invalid type: string \"true\", expected a boolean at line 3 column 12"},
      {"id: a\nname: b\nis_vacant: yes\n", "is_vacant: invalid type: string \"yes\", expected a boolean at line 3 column 12"},
      {"id: a\nid: a\nname: b\n", "duplicate field `id`"},
      {"Id: a\nname: b\n", "missing field `id`"},
      {"", "missing field `id`"},
      {"[1]", "invalid type: sequence, expected struct RoleConfig"},
      {"~", "invalid type: unit value, expected struct RoleConfig"},
      {"id: [a]\nname: b\n", "id: invalid type: sequence, expected a string at line 1 column 5"},
      {"? [a]\n: b\n", "invalid type: sequence, expected field identifier at line 1 column 3"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal<RoleConfig>(text), message) << text;
}

// The second list item is an alias of the first. `roles:` under the team has no value, since the
// next line is indented less and belongs to the outer list.
constexpr std::string_view kOrg = R"(org_id: acme
name: Acme
departments:
  - &eng
    id: eng
    name: Engineering
    head_role_id: cto
    roles:
      - id: cto
        name: CTO
      - id: dev
        name: Dev
        is_vacant: true
    teams:
      - id: qa
        name: QA
        lead_role_id: lead
        roles:
  - *eng
)";

TEST(YamlOrgDefinition, ReadsTheTreeAndFollowsAliases) {
  OrgDefinition def = read_ok<OrgDefinition>(kOrg);
  // ASSERT stops the test here, because the indexing below would run past the end of a shorter
  // vector.
  ASSERT_EQ(def.departments.size(), 2u);
  EXPECT_EQ(def.departments[0], def.departments[1]);
  EXPECT_TRUE(def.departments[0].roles[1].is_vacant);
  // A list key with nothing after it reads as an empty list; an explicit `~` in the same place is
  // refused, as a row of the next test shows.
  EXPECT_TRUE(def.departments[0].teams[0].roles.empty());
  EXPECT_TRUE(def.departments[0].departments.empty());
}

TEST(YamlOrgDefinition, ErrorsNameThePathAndPosition) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"org_id: a\nname: b\ndepartments:\n  - id: d\n    name: D\n    head_role_id: h\n    roles:\n      - id: x\n        "
       "name: X\n      - name: Y\n",
       "departments[0].roles[1]: missing field `id` at line 10 column 9"},
      {"org_id: a\nname: b\ndepartments:\n  - id: d\n    name: D\n    head_role_id: h\n    roles: ~\n",
       "departments[0].roles: invalid type: unit value, expected a sequence at line 7 column 12"},
      {"org_id: a\nname: b\ndepartments:\n  -\n", "departments[0]: missing field `id` at line 4 column 4"},
      {"org_id: a\nname: b\ndepartments:\n  - id: d\n    head_role_id: h\n",
       "departments[0]: missing field `name` at line 4 column 5"},
      // A syntax error is reported once the reader runs into the missing nodes.
      {"org_id: a\nname: b\ndepartments: [\n", "did not find expected node content at line 4 column 1, while parsing a flow node at line 4 column 1"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal<OrgDefinition>(text), message) << text;
}

TEST(YamlBudgets, NestingAndAliasBombsStop) {
  std::string deep;
  for (int i = 0; i < 129; ++i) deep += "{a: ";
  deep += "1";
  for (int i = 0; i < 129; ++i) deep += "}";
  const std::string nested = "id: a\nname: b\nextra: " + deep + "\n";
  EXPECT_EQ(refusal<RoleConfig>(nested), "ok");  // skipped values are never descended into

  // Every round opens one more list and one more record inside it, so 70 rounds nest 140
  // containers. Children are indented by four more columns to sit below their parent's
  // `departments:` key.
  std::string depts = "org_id: a\nname: b\ndepartments:\n";
  std::string indent = "  ";
  for (int i = 0; i < 70; ++i) {
    depts += indent + "- id: d\n" + indent + "  name: D\n" + indent + "  head_role_id: h\n" + indent + "  departments:\n";
    indent += "    ";
  }
  // Position 0 means that the message starts with this text; the line number that follows is left
  // open.
  EXPECT_EQ(refusal<OrgDefinition>(depts).find("recursion limit exceeded at line"), 0u) << refusal<OrgDefinition>(depts);

  // Nine levels of ten-fold aliases: a billion departments if expanded.
  std::string bomb = "org_id: a\nname: b\nd0: &d0 {id: x, name: n, head_role_id: h}\n";
  // d1 holds ten aliases of d0 and d2 ten of d1, so d2 alone stands for a hundred d0. The `d` keys
  // are not fields of the record and cost nothing until `departments` refers to one: the last
  // check below reads just two d1, 22 departments in all.
  for (int i = 1; i < 9; ++i) {
    bomb += "d" + std::to_string(i) + ": &d" + std::to_string(i) + " {id: x, name: n, head_role_id: h, departments: [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", *d" : "*d") + std::to_string(i - 1);
    bomb += "]}\n";
  }
  EXPECT_EQ(refusal<OrgDefinition>(bomb + "departments: [*d8]\n"), "repetition limit exceeded");
  // An alias back into its own anchored node recurses only as deep as the nesting budget.
  EXPECT_EQ(refusal<OrgDefinition>("org_id: a\nname: b\ndepartments: &a [{id: d, name: n, head_role_id: h, "
                                   "departments: *a}]\n")
                .find("recursion limit exceeded at line"),
            0u);
  // Bytes that are not UTF-8 are refused by the parser, with its position.
  EXPECT_NE(refusal<OrgDefinition>("org_id: \xff\xfe\n").find("line"), std::string::npos);
  // A few aliases stay well inside the budget.
  EXPECT_EQ(refusal<OrgDefinition>(bomb + "departments: [*d1, *d1]\n"), "ok");
}

constexpr std::string_view kBridge = R"(id: b1
role_a_address: {segments: [{node_type: Department, sequence: 1}, {node_type: Role, sequence: 1}]}
role_b_address:
  segments:
    - {node_type: Role, sequence: 2}
bridge_type: Scoped
bilateral: false
max_classification: TopSecret
active: true
expires_at: 2025-01-31 12:00:00 UTC
read_paths:
participants: [x]
)";

TEST(YamlBridge, RequiredFieldsDefaultsAndAddresses) {
  ZarnBridge b = read_ok<ZarnBridge>(kBridge);
  EXPECT_EQ(b.role_a_address.text(), "D1-R1");
  EXPECT_EQ(b.role_b_address.text(), "R2");
  EXPECT_EQ(b.bridge_type, governance::BridgeType::Scoped);
  EXPECT_EQ(b.max_classification, governance::ClassificationLevel::TopSecret);
  // The text has no approval_status, so this value is the default of the field.
  EXPECT_EQ(b.approval_status, governance::BridgeApprovalStatus::approved());
  EXPECT_FALSE(b.read_paths);
  EXPECT_EQ(core::utc_rfc3339_seconds(std::chrono::duration_cast<std::chrono::seconds>(b.expires_at->time_since_epoch()).count()), "2025-01-31T12:00:00Z");

  const std::string base(kBridge);
  // Replaces the first occurrence in a fresh copy of the text. `from` has to occur there:
  // otherwise find yields npos and replace throws std::out_of_range.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string t = base;
    t.replace(t.find(from), from.size(), to);
    return refusal<ZarnBridge>(t);
  };
  EXPECT_EQ(with("active: true\n", ""), "missing field `active`");
  EXPECT_EQ(with("{node_type: Role, sequence: 1}", "{node_type: Team, sequence: 1}"),
            "role_a_address: Department (D) segment must be immediately followed by a Role (R) segment at line 2 column 17");
  // The structured form takes sequence numbers as written.
  EXPECT_EQ(with("sequence: 2", "sequence: 0"), "ok");
  EXPECT_EQ(with("role_b_address:\n  segments:\n    - {node_type: Role, sequence: 2}", "role_b_address: D1-R1"),
            "role_b_address: invalid type: string \"D1-R1\", expected struct AddressWire at line 3 column 17");
  // With no value after the colon the variant name is empty, and the position is the one right
  // behind the colon.
  EXPECT_EQ(with("bridge_type: Scoped", "bridge_type:"),
            "bridge_type: unknown variant ``, expected one of `Standing`, `Scoped`, `AdHoc` at line 6 column 13");
  EXPECT_EQ(with("bridge_type: Scoped", "bridge_type: {a: 1}"),
            "bridge_type: invalid type: map, expected a YAML tag starting with '!' at line 6 column 14");
  // A tag without a value names a variant just as the plain word does.
  EXPECT_EQ(with("bridge_type: Scoped", "bridge_type: !AdHoc"), "ok");
  EXPECT_EQ(with("expires_at: 2025-01-31 12:00:00 UTC", "expires_at: 2025-01-31T12:00:00Zjunk"),
            "expires_at: trailing input at line 10 column 13");
  // The added `x` turns the rest of the old line into `x: [x]`, a key that the reader passes over,
  // so the text stays valid YAML.
  EXPECT_EQ(with("participants", "approval_status: rejected\nx"),
            "approval_status: invalid type: unit variant, expected struct variant at line 12 column 18");
  // 4294967296 is 2 to the power of 32, one more than a u32 can hold.
  EXPECT_EQ(with("participants", "review_interval_days: 4294967296\nx"),
            "review_interval_days: invalid value: integer `4294967296`, expected u32 at line 12 column 23");

  // The tag picks the variant and the mapping behind it supplies the reason, which the bare word
  // above could not.
  std::string rejected = base + "approval_status: !rejected {reason: stale}\n";
  EXPECT_EQ(read_ok<ZarnBridge>(rejected).approval_status.text(), "rejected: stale");
  // An empty list is present but empty, unlike the bare `read_paths:` above, which reads as
  // absent.
  EXPECT_EQ(read_ok<ZarnBridge>(base + "write_paths: []\n").write_paths, std::vector<std::string>{});
}

// Duplicates collapse because the fields are sets: [secret, public, secret] leaves two entries.
// `conditions: {}` gives a present value whose own fields are absent, which is why the optional is
// checked before its time_window.
TEST(YamlKsp, SetsConditionsAndEnumerations) {
  const std::string text = R"(id: 7
source_unit_address: {segments: [{node_type: Department, sequence: 1}, {node_type: Role, sequence: 1}]}
target_unit_address: {segments: [{node_type: Department, sequence: 2}, {node_type: Role, sequence: 1}]}
max_classification: secret
is_active: true
shared_types: [b, a, b]
shared_classifications: [secret, public, secret]
min_authority_level: tool
conditions: {}
)";
  KnowledgeSharePolicy p = read_ok<KnowledgeSharePolicy>(text);
  EXPECT_EQ(p.id, "7");
  EXPECT_EQ(p.shared_types, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(p.shared_classifications.size(), 2u);
  EXPECT_EQ(p.min_authority_level, governance::TrustPostureLevel::Supervised);
  ASSERT_TRUE(p.conditions);
  EXPECT_FALSE(p.conditions->time_window);
  EXPECT_EQ(refusal<KnowledgeSharePolicy>(text + "min_clearance: Top-Secret\n"),
            "min_clearance: unknown variant `Top-Secret`, expected one of `Public`, `public`, `Restricted`, "
            "`restricted`, `Confidential`, `confidential`, `Secret`, `secret`, `TopSecret`, `top_secret` at line 10 "
            "column 16");
  EXPECT_EQ(refusal<KnowledgeSharePolicy>("id: x\n"), "missing field `source_unit_address`");
}

// The local record shows that a description written with the JSON helpers is enough for the YAML
// reader. Prefixes pick the base, so 0x1F is 16 + 15 = 31 and 0o17 is 8 + 7 = 15, while 007 with
// its bare leading zeros counts as a string.
TEST(YamlNumbers, IntegerForms) {
  struct Limits {
    std::uint64_t n = 0;
    static constexpr auto json_record() {
      return core::json::record<Limits>("Limits", core::json::required("n", &Limits::n));
    }
  };
  for (const auto& [text, value] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"+5", 5}, {"0x1F", 31}, {"0o17", 15}, {"0b101", 5}, {"0", 0}}) {
    EXPECT_EQ(read_ok<Limits>("n: " + text).n, value) << text;
  }
  EXPECT_EQ(refusal<Limits>("n: '5'"), "n: invalid type: string \"5\", expected u64 at line 1 column 4");
  EXPECT_EQ(refusal<Limits>("n: 007"), "n: invalid type: string \"007\", expected u64 at line 1 column 4");
  EXPECT_EQ(refusal<Limits>("n: -1"), "n: invalid type: integer `-1`, expected u64 at line 1 column 4");
  EXPECT_EQ(refusal<Limits>("n: 1.0"), "n: invalid type: floating point `1.0`, expected u64 at line 1 column 4");
}

}  // namespace
}  // namespace verided::zarn::yaml
