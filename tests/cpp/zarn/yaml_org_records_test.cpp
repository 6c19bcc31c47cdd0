// Structured addresses, organisation definitions, bridges and knowledge-sharing policies read
// from YAML: required keys in table order, defaults, skipped unknown keys and the address
// grammar checked as soon as an address is read.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "governance/org_definition.hpp"
#include "governance/records.hpp"
#include "support/yaml_reading.hpp"
#include "zarn/yaml_reader.hpp"

namespace verided::zarn::yaml {
namespace {

using governance::Address;
using governance::KnowledgeSharePolicy;
using governance::OrgDefinition;
using governance::ZarnBridge;
using namespace testing;

// "segments: [{node_type: Department, sequence: 1}, ...]" from "D1 R1 ...".
std::string segments(std::string_view letters) {
  // Each segment takes three characters: a kind letter, one digit and a separator. "D1 R1 " is
  // read at offsets 0 and 3, giving Department 1 and Role 1. A sequence of two digits would break
  // the stride, so larger numbers are written out as YAML in the tests.
  std::string out = "segments: [";
  bool first = true;
  // The bound needs only the letter and its digit, so the separator after the last segment may be
  // left out.
  for (std::size_t i = 0; i + 1 < letters.size(); i += 3) {
    const char kind = letters[i];
    // Letters other than D and T fall through to Role.
    const std::string name = kind == 'D' ? "Department" : kind == 'T' ? "Team" : "Role";
    out += std::string(first ? "" : ", ") + "{node_type: " + name + ", sequence: " + letters[i + 1] + "}";
    first = false;
  }
  return out + "]";
}

// Accepted addresses are compared through their text form, and refused ones through the exact
// message. The columns in those messages count from 1, so in "segments: [{}]" the inner brace is
// column 12.
TEST(YamlAddress, StructuredFormAndGrammar) {
  EXPECT_EQ(read_ok<Address>(segments("D1 R1 ")).text(), "D1-R1");
  // A Role may follow another Role directly; only Department and Team demand a particular
  // successor.
  EXPECT_EQ(read_ok<Address>(segments("R1 R2 ")).text(), "R1-R2");
  EXPECT_EQ(read_ok<Address>(segments("D1 R1 T1 R1 ")).text(), "D1-R1-T1-R1");
  // Sequence numbers are taken as written.
  EXPECT_EQ(read_ok<Address>(segments("D0 R1 ")).text(), "D0-R1");
  // Block style reads the same as flow style, and unknown keys are skipped both inside a segment
  // (label) and beside the list (note).
  EXPECT_EQ(read_ok<Address>("segments:\n  - {node_type: Role, sequence: 3, label: x}\nnote: y\n").text(), "R3");

  // Built in block style and ended with a newline, so that one more item can be appended below to
  // make the hundred and first segment. Roles alone satisfy the grammar at any length, which
  // leaves the count as the only limit in play.
  std::string hundred = "segments:\n";
  for (int i = 0; i < 100; ++i) hundred += "  - {node_type: Role, sequence: 1}\n";
  // The maximum is inclusive: 100 segments pass. The 101st is a Team with no Role after it, which
  // would also fail the grammar, so the expected message shows which check comes first.
  EXPECT_EQ(read_ok<Address>(hundred).depth(), 100u);
  // The count is judged before the grammar: a hundred and first segment of any kind fails.
  expect_outcomes<Address>({
      {hundred + "  - {node_type: Team, sequence: 1}\n",
       "address has 101 segments, maximum is 100"},
      {"segments: []", "address must contain at least one segment"},
      {segments("D1 T1 R1 "),
       "Department (D) segment must be immediately followed by a Role (R) segment"},
      {segments("D1 R1 T1 "), "Team (T) segment must be immediately followed by a Role (R) segment"},
      {"", "missing field `segments`"},
      {"segments: [{}]", "segments[0]: missing field `node_type` at line 1 column 12"},
      {"segments: [{node_type: Role}]", "segments[0]: missing field `sequence` at line 1 column 12"},
      {"segments: [{node_type: R, sequence: 1}]",
       "segments[0].node_type: unknown variant `R`, expected one of `Department`, `Team`, `Role` at line 1 column 24"},
      {"segments: [{node_type: role, sequence: 1}]",
       "segments[0].node_type: unknown variant `role`, expected one of `Department`, `Team`, `Role` at line 1 column "
       "24"},
      {"segments: [{node_type: Role, sequence: -1}]",
       "segments[0].sequence: invalid type: integer `-1`, expected u32 at line 1 column 40"},
      {"segments: [{node_type: Role, sequence: 4294967296}]",
       "segments[0].sequence: invalid value: integer `4294967296`, expected u32 at line 1 column 40"},
      {"segments: [{node_type: Role, sequence: 1, sequence: 2}]", "segments[0]: duplicate field `sequence` at line 1 column 12"},
      {"D1-R1", "invalid type: string \"D1-R1\", expected struct AddressWire"},
  });
}

TEST(YamlOrgDefinition, RequiredKeysDefaultsAndNesting) {
  expect_outcomes<OrgDefinition>({
      {"", "missing field `org_id`"},
      {"org_id: a\nname: b\n", "missing field `departments`"},
      {"org_id: a\nname: b\ndepartments:\n  - {id: d, name: D}\n", "departments[0]: missing field `head_role_id` at line 4 column 5"},
      {"org_id: a\nname: b\ndepartments:\n  - {id: d, name: D, head_role_id: h, teams: [{id: t, name: T}]}\n",
       "departments[0].teams[0]: missing field `lead_role_id` at line 4 column 47"},
      {"org_id: a\nname: b\ndepartments:\n  - id: d\n    name: D\n    head_role_id: h\n    roles: []\n    roles: []\n",
       "departments[0]: duplicate field `roles` at line 4 column 5"},
      {"org_id: a\nname: b\ndepartments:\n  - {id: d, name: D, head_role_id: h, roles: [{id: r, name: R, is_vacant: 1}]}\n",
       "departments[0].roles[0].is_vacant: invalid type: integer `1`, expected a boolean at line 4 column 75"},
      {"org_id: a\nname: b\ndepartments: {}\n", "departments: invalid type: map, expected a sequence at line 3 column 14"},
  });
  // The departments key is required but its list may be empty; an empty mapping in its place is a
  // type error, as the last case above shows.
  EXPECT_TRUE(read_ok<OrgDefinition>("org_id: a\nname: b\ndepartments: []\n").departments.empty());
  // Three levels of departments check that nesting recurses. The first role gives only its
  // required keys plus an unknown title, and the second sets every optional one, so defaults and
  // explicit values are compared within one document.
  const OrgDefinition def = read_ok<OrgDefinition>(
      "org_id: 7\nname: b\ndepartments:\n  - id: d\n    name: D\n    head_role_id: h\n    departments:\n"
      "      - id: d2\n        name: D2\n        head_role_id: h2\n        departments:\n"
      "          - id: d3\n            name: D3\n            head_role_id: h3\n            roles:\n"
      "              - {id: r, name: R, title: skipped}\n              - {id: r2, name: R2, reports_to_role_id: r,"
      " is_vacant: true, is_external: true, agent_id: a, is_primary_for_unit: true, unit_id: u,"
      " auto_suspend_on_vacancy: true}\n");
  // An unquoted 7 is accepted for a string field and keeps its written text.
  EXPECT_EQ(def.org_id, "7");
  const auto& d3 = def.departments[0].departments[0].departments[0];
  EXPECT_EQ(d3.id, "d3");
  // Omitted lists come back empty instead of raising a missing field error.
  EXPECT_TRUE(d3.teams.empty() && d3.departments.empty());
  const governance::RoleConfig& plain = d3.roles[0];
  EXPECT_FALSE(plain.is_vacant || plain.is_external || plain.is_primary_for_unit || plain.auto_suspend_on_vacancy);
  // Omitted optional ids stay unset, which is distinct from holding an empty string.
  EXPECT_FALSE(plain.reports_to_role_id || plain.agent_id || plain.unit_id);
  const governance::RoleConfig& full = d3.roles[1];
  EXPECT_TRUE(full.is_vacant && full.is_external && full.is_primary_for_unit && full.auto_suspend_on_vacancy);
  EXPECT_EQ(full.reports_to_role_id, "r");
  EXPECT_EQ(full.unit_id, "u");
}

constexpr std::string_view kBridge = R"(id: b1
role_a_address: {segments: [{node_type: Department, sequence: 1}, {node_type: Role, sequence: 1}]}
role_b_address:
  segments:
    - {node_type: Department, sequence: 2}
    - {node_type: Role, sequence: 1}
bridge_type: Standing
bilateral: true
max_classification: confidential
active: true
)";

TEST(YamlBridge, DefaultsEveryKeyAndRefusals) {
  const ZarnBridge least = read_ok<ZarnBridge>(kBridge);
  // A bridge that gives no approval_status is read as approved, not pending.
  EXPECT_EQ(least.approval_status, governance::BridgeApprovalStatus::approved());
  EXPECT_FALSE(least.one_time_use || least.suspend_on_overdue);
  EXPECT_FALSE(least.read_paths || least.write_paths || least.scope || least.review_interval_days ||
               least.expires_at || least.lca_address || least.used_at);
  EXPECT_EQ(least.role_b_address.text(), "D2-R1");

  // The rejected status carries data, so it is written as a tag followed by a mapping with its
  // reason. The null used_at and the empty write_paths probe the difference between an unset value
  // and an empty one.
  const ZarnBridge full = read_ok<ZarnBridge>(std::string(kBridge) + R"(scope: shared
expires_at: 2030-01-01T00:00:00Z
created_by: D1-R1
approval_status: !rejected
  reason: stale
approved_by: x
approved_at: 2025-01-01T00:00:00Z
lca_address: {segments: [{node_type: Role, sequence: 1}]}
read_paths: [a/**]
write_paths: []
review_interval_days: 4294967295
next_review_at: 2025-06-01T00:00:00Z
last_reviewed_at: 2025-01-01T00:00:00Z
suspend_on_overdue: true
one_time_use: true
used_at: ~
notes: skipped
)");
  EXPECT_EQ(full.approval_status, governance::BridgeApprovalStatus::rejected("stale"));
  EXPECT_EQ(full.lca_address->text(), "R1");
  EXPECT_EQ(full.read_paths, (std::vector<std::string>{"a/**"}));
  // An empty list is kept as a present, empty value, whereas the minimal bridge above has no
  // write_paths at all.
  EXPECT_EQ(full.write_paths, std::vector<std::string>{});
  // 4294967295 is the largest value a u32 can hold.
  EXPECT_EQ(full.review_interval_days, 4294967295u);
  EXPECT_TRUE(full.one_time_use && full.suspend_on_overdue);
  // An explicit null counts as absent.
  EXPECT_FALSE(full.used_at);
  // A status without data is written as a plain word, with no tag.
  EXPECT_EQ(read_ok<ZarnBridge>(std::string(kBridge) + "approval_status: pending\n").approval_status,
            governance::BridgeApprovalStatus::pending());
  // Null is taken as no address before the address rules apply, so it does not fail for lacking
  // segments.
  EXPECT_FALSE(read_ok<ZarnBridge>(std::string(kBridge) + "lca_address: ~\n").lca_address);

  // Returns a copy of the minimal bridge with the first match of the given text removed. The text
  // must include its newline to take out the whole line. If it is not found, erase throws
  // std::out_of_range, so a mistyped line cannot pass unnoticed.
  auto without = [](std::string_view line) {
    std::string text(kBridge);
    text.erase(text.find(line), line.size());
    return text;
  };
  // Removing bridge_type and bilateral together still names bridge_type, which pins the order of
  // the checks. The repeated role_b_address has an empty segment list, an error in itself, but the
  // duplicate key is what gets reported.
  expect_outcomes<ZarnBridge>({
      {without("active: true\n"), "missing field `active`"},
      {without("bridge_type: Standing\n"), "missing field `bridge_type`"},
      {without("bridge_type: Standing\nbilateral: true\n"), "missing field `bridge_type`"},
      {without("id: b1\n"), "missing field `id`"},
      {std::string(kBridge) + "role_b_address: {segments: []}\n", "duplicate field `role_b_address`"},
      {std::string(kBridge) + "lca_address: {segments: []}\n",
       "lca_address: address must contain at least one segment at line 11 column 14"},
      {std::string(kBridge) + "approval_status: !rejected {}\n", "approval_status: missing field `reason` at line 11 column 18"},
      {std::string(kBridge) + "used_at: yesterday\n", "used_at: input contains invalid characters at line 11 column 10"},
  });
  std::string empty_b(kBridge);
  // Swaps the whole multi-line block, up to but not including bridge_type, for a single line. The
  // other required keys stay in place, so the bad address is the only fault, and it is reported
  // under its own key with a position.
  empty_b.replace(empty_b.find("role_b_address:"), empty_b.find("bridge_type") - empty_b.find("role_b_address:"),
                  "role_b_address: {segments: []}\n");
  EXPECT_EQ(outcome<ZarnBridge>(empty_b), "role_b_address: address must contain at least one segment at line 3 column 17");
}

constexpr std::string_view kPolicy = R"(id: k1
source_unit_address: {segments: [{node_type: Department, sequence: 1}, {node_type: Role, sequence: 1}]}
target_unit_address: {segments: [{node_type: Department, sequence: 2}, {node_type: Role, sequence: 1}]}
max_classification: Restricted
is_active: false
)";

TEST(YamlKnowledgeSharePolicy, SetsConditionsAndDefaults) {
  const KnowledgeSharePolicy least = read_ok<KnowledgeSharePolicy>(kPolicy);
  EXPECT_TRUE(least.shared_paths.empty() && least.shared_types.empty() && least.shared_classifications.empty());
  EXPECT_FALSE(least.conditions || least.min_clearance || least.min_authority_level || least.expires_at);
  EXPECT_EQ(least.max_classification, governance::ClassificationLevel::Restricted);

  // The lists hold repeats and are out of order on purpose, and the classifications mix both
  // accepted spellings of one level.
  const KnowledgeSharePolicy full = read_ok<KnowledgeSharePolicy>(std::string(kPolicy) + R"(shared_paths: [z, a, z]
shared_types: [doc, adr, doc]
shared_classifications: [TopSecret, public, top_secret]
min_clearance: secret
min_authority_level: supervised
created_by: me
notes: skipped
conditions:
  time_window: {not_after: 2030-01-01T00:00:00Z, extra: 1}
)");
  // Paths keep their written order and their repeats, unlike the two sets below.
  EXPECT_EQ(full.shared_paths, (std::vector<std::string>{"z", "a", "z"}));
  EXPECT_EQ(full.shared_types, (std::set<std::string>{"adr", "doc"}));
  // TopSecret and top_secret name the same level, so three entries collapse into two.
  EXPECT_EQ(full.shared_classifications, (std::set<governance::ClassificationLevel>{
                                             governance::ClassificationLevel::Public,
                                             governance::ClassificationLevel::TopSecret}));
  // The set is ordered by level: Public comes first although TopSecret was written first.
  EXPECT_EQ(*full.shared_classifications.begin(), governance::ClassificationLevel::Public);
  // Asserted rather than expected, since the next lines dereference both optionals.
  ASSERT_TRUE(full.conditions && full.conditions->time_window);
  EXPECT_FALSE(full.conditions->time_window->not_before);
  EXPECT_TRUE(full.conditions->time_window->not_after);

  const KnowledgeSharePolicy empty_conditions = read_ok<KnowledgeSharePolicy>(std::string(kPolicy) + "conditions: {}\n");
  // An empty mapping yields conditions that are present but hold no window, while a null or a key
  // with no value, checked next, yields no conditions at all.
  ASSERT_TRUE(empty_conditions.conditions);
  EXPECT_FALSE(empty_conditions.conditions->time_window);
  EXPECT_FALSE(read_ok<KnowledgeSharePolicy>(std::string(kPolicy) + "conditions: ~\n").conditions);
  EXPECT_FALSE(read_ok<KnowledgeSharePolicy>(std::string(kPolicy) + "conditions:\n").conditions);
  const KnowledgeSharePolicy open_window =
      read_ok<KnowledgeSharePolicy>(std::string(kPolicy) + "conditions: {time_window: {}}\n");
  // An empty window is likewise present, and equals a default-built one with neither bound set.
  EXPECT_EQ(open_window.conditions->time_window, governance::KspTimeWindow{});
  // Bounds are not compared on read.
  EXPECT_EQ(outcome<KnowledgeSharePolicy>(std::string(kPolicy) +
                                          "conditions: {time_window: {not_before: 2031-01-01T00:00:00Z, not_after: "
                                          "2030-01-01T00:00:00Z}}\n"),
            "ok");

  std::string no_active(kPolicy);
  // Erasing without a length drops everything from the match onward, which is just this line
  // because it is the last.
  no_active.erase(no_active.find("is_active: false\n"));
  // Variant names must match one of the listed spellings exactly, so Top_Secret is refused. A lone
  // string is not wrapped into a list. The bare 2030 fails as a timestamp that ends too soon, not
  // as a wrong type. In the last case the first "sequence: 2" belongs to the target address, and
  // its replacement has the same 11 characters, so the rest of the line keeps its columns.
  expect_outcomes<KnowledgeSharePolicy>({
      {no_active, "missing field `is_active`"},
      {std::string(kPolicy) + "shared_types: doc\n",
       "shared_types: invalid type: string \"doc\", expected a sequence at line 6 column 15"},
      {std::string(kPolicy) + "shared_classifications: [Top_Secret]\n",
       "shared_classifications[0]: unknown variant `Top_Secret`, expected one of `Public`, `public`, `Restricted`, "
       "`restricted`, `Confidential`, `confidential`, `Secret`, `secret`, `TopSecret`, `top_secret` at line 6 column "
       "26"},
      {std::string(kPolicy) + "conditions: []\n",
       "conditions: invalid type: sequence, expected struct KspConditions at line 6 column 13"},
      {std::string(kPolicy) + "conditions: {time_window: 5}\n",
       "conditions.time_window: invalid type: integer `5`, expected struct TimeWindow at line 6 column 27"},
      {std::string(kPolicy) + "conditions: {time_window: {not_before: 2030}}\n",
       "conditions.time_window.not_before: premature end of input at line 6 column 40"},
      {std::string(kPolicy) + "min_authority_level: root\n",
       "min_authority_level: unknown variant `root`, expected one of `PseudoAgent`, `pseudo`, `pseudo_agent`, "
       "`Supervised`, `supervised`, `tool`, `SharedPlanning`, `shared_planning`, `ContinuousInsight`, `autonomous`, "
       "`continuous_insight`, `Delegated`, `delegated`, `delegating` at line 6 column 22"},
      {std::string(kPolicy).replace(std::string(kPolicy).find("sequence: 2"), 11, "sequence: x"),
       "target_unit_address.segments[0].sequence: invalid type: string \"x\", expected u32 at line 3 column 68"},
  });
}

}  // namespace
}  // namespace verided::zarn::yaml
