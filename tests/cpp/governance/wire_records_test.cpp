/*
 * Checks how address segments, whole addresses, role and team lists, enumerations and a bridge
 * record are read from text or JSON, down to the exact wording of a refusal. The tests are mostly
 * tables of input and expected text. Two helpers reduce a result to one string, so that success
 * and failure go through the same comparison. Valid input is tried in its alternative spellings,
 * as object, array or single-key map, and must give equal values. The tests share no state and can
 * run in any order.
 */
#include "governance/wire_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "governance/org_definition.hpp"
#include "governance/records.hpp"

namespace verided::governance {
namespace wire_records_test {

// "ok" or the reader's message without its position (checked to be there).
template <class T>
std::string failure(std::string_view json) {
  auto read = core::json::read<T>(json);
  // A document that is wrongly accepted comes back as "ok" and shows up as a plain mismatch with
  // the expected message.
  if (read) return "ok";
  // Has to be EXPECT, since the fatal ASSERT form can only be used in functions returning void.
  EXPECT_TRUE(read.error().has_position()) << read.error().message;
  return read.error().message;
}

// Gives the canonical text of a parsed segment, or the refusal message. The letter comes from the
// parsed type and not from the input, so "t12" gives "T12".
std::string segment_error(std::string_view text) {
  auto parsed = AddressSegment::parse(text);
  if (!parsed) return parsed.error().message();
  // Uses the enumerator as an index into "DTR", so Department, Team and Role must keep the values
  // 0, 1 and 2. Reordering them would pick wrong letters, and a fourth one would index the
  // terminator.
  return std::string(1, "DTR"[static_cast<int>(parsed->node_type)]) + std::to_string(parsed->sequence);
}

TEST(AddressSegmentText, ParsesOnePiece) {
  // The rejected text follows this prefix in quotes after trimming but with its case kept: "  r "
  // is reported as 'r'.
  const std::string malformed = "segment must be a type character (D/T/R) followed by a positive integer, got: ";
  // Blanks are trimmed at the outer ends only, no-break space included, so "D 1" keeps its inner
  // space and fails. The first character is judged before the number, which is why "11" complains
  // about the type '1'. Leading zeros and a single plus sign are accepted. 4294967295 is the
  // largest sequence that fits; one more fails with the same ">= 1" wording as zero. Digits of
  // other scripts are refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"d3", "D3"},
      {"D3", "D3"},
      {" \tD3\u00a0", "D3"},
      {"D03", "D3"},
      {"D+3", "D3"},
      {"t12", "T12"},
      {"R4294967295", "R4294967295"},
      {"X1", "unrecognized node type character: 'X'"},
      {"x1", "unrecognized node type character: 'x'"},
      {"\u00c41", "unrecognized node type character: '\u00c4'"},
      {"11", "unrecognized node type character: '1'"},
      {"D", malformed + "'D'"},
      {"  r ", malformed + "'r'"},
      {"", malformed + "''"},
      {"   ", malformed + "''"},
      {"D0", "invalid sequence number '0': must be >= 1"},
      {"D00", "invalid sequence number '00': must be >= 1"},
      {"D4294967296", "invalid sequence number '4294967296': must be >= 1"},
      {"D+", "invalid sequence number '+': must be >= 1"},
      {"D++1", "invalid sequence number '++1': must be >= 1"},
      {"D-1", "invalid sequence number '-1': must be >= 1"},
      {"D1a", "invalid sequence number '1a': must be >= 1"},
      {"D 1", "invalid sequence number ' 1': must be >= 1"},
      {"D\u0661", "invalid sequence number '\u0661': must be >= 1"},
  };
  // The input is streamed as a label because a failing row does not stop the loop, and several may
  // fail in one run.
  for (const auto& [in, out] : cases) EXPECT_EQ(segment_error(in), out) << in;

  // Building a segment from ready parts applies the same lower bound as parsing, with the number
  // printed in the same message.
  EXPECT_EQ(AddressSegment::make(NodeType::Team, 7)->sequence, 7u);
  EXPECT_EQ(AddressSegment::make(NodeType::Team, 0).error().message(), "invalid sequence number '0': must be >= 1");
}

TEST(AddressSegmentWire, ObjectAndArrayFormsAndTheirRefusals) {
  const AddressSegment role1{NodeType::Role, 1};
  // Four spellings of one value. Fields may come in either order, unknown fields are skipped
  // however deeply nested, the type may be a single-key map holding null, and an array gives the
  // fields by position.
  for (std::string_view same : {R"({"node_type": "Role", "sequence": 1})", R"(["Role", 1])",
                                R"({"sequence": 1, "extra": {"deep": [1, {"x": null}]}, "node_type": {"Role": null}})",
                                " [ \"Role\" , 1 ] "}) {
    auto read = core::json::read<AddressSegment>(same);
    // Fatal, because the value is dereferenced next.
    ASSERT_TRUE(read) << same << ": " << read.error().message;
    EXPECT_EQ(*read, role1) << same;
  }
  // Two layers refuse a number. -1, 4294967296 and 1.5 fail while being read as u32, whereas 0 is
  // a valid u32 and fails only on the segment's own rule. Variant names are case-sensitive here,
  // unlike the type letter in the text form, and the text form "R1" is not accepted as JSON.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"node_type": "role", "sequence": 1})", "unknown variant `role`, expected one of `Department`, `Team`, `Role`"},
      {R"({"node_type": "Role", "sequence": 0})", "invalid sequence number '0': must be >= 1"},
      {R"(["Team", 0])", "invalid sequence number '0': must be >= 1"},
      {R"({"node_type": "Role", "sequence": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"node_type": "Role", "sequence": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"node_type": "Role", "sequence": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"node_type": "Role"})", "missing field `sequence`"},
      {R"({"sequence": 1})", "missing field `node_type`"},
      {R"({"node_type": "Role", "sequence": 1, "sequence": 2})", "duplicate field `sequence`"},
      {R"(["Role"])", "invalid length 1, expected struct AddressSegmentWire with 2 elements"},
      {R"("R1")", "invalid type: string \"R1\", expected struct AddressSegmentWire"},
  };
  for (const auto& [json, message] : cases) EXPECT_EQ(failure<AddressSegment>(json), message) << json;

  // The address form keeps the order and applies the grammar afterwards.
  auto address = core::json::read<Address>(
      R"({"segments": [{"node_type": "Department", "sequence": 2}, ["Role", 3], {"node_type": "Team", "sequence": 1},
          {"node_type": "Role", "sequence": 1}]})");
  ASSERT_TRUE(address) << address.error().message;
  // Object and array segments may be mixed in one list. The order is kept, and the D and T
  // segments are both followed directly by an R as the grammar demands.
  EXPECT_EQ(address->text(), "D2-R3-T1-R1");
  // The outermost array is the positional form of the address itself, and its single element is
  // the segment list, hence the three opening brackets. Consecutive roles are allowed.
  auto positional = core::json::read<Address>(R"([[["Role", 4], {"node_type": "Role", "sequence": 2}]])");
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(positional->text(), "R4-R2");
  // The segment is valid alone, so this refusal can come only from the grammar check on the
  // finished list.
  EXPECT_EQ(failure<Address>(R"({"segments": [["Department", 1]]})"),
            "Department (D) segment must be immediately followed by a Role (R) segment");
  // The second segment has sequence 0 and the third an unknown type. Only the earlier fault is
  // reported.
  EXPECT_EQ(failure<Address>(R"({"segments": [["Role", 1], ["Role", 0], ["Bad", 1]]})"),
            "invalid sequence number '0': must be >= 1")
      << "the first fault ends the read";
  EXPECT_EQ(failure<Address>(R"({"segments": {"node_type": "Role"}})"), "invalid type: map, expected a sequence");
}

TEST(OrganisationWire, RoleAndTeamLists) {
  // Three shapes of a role: only the required fields, many fields plus an unknown one, and a
  // positional array that stops after the third of nine elements.
  auto roles = core::json::read<std::vector<RoleConfig>>(
      R"([{"id": "a", "name": "A"}, {"id": "b", "name": "B", "reports_to_role_id": null, "is_vacant": true,
           "agent_id": "agent-1", "unit_id": "u", "auto_suspend_on_vacancy": true, "note": {"x": [1, 2]}},
          ["c", "C", "a"]])");
  ASSERT_TRUE(roles) << roles.error().message;
  ASSERT_EQ(roles->size(), 3u);
  // Comparing against a default-built role with only id and name set shows that omitted fields
  // keep their defaults.
  RoleConfig bare;
  bare.id = "a";
  bare.name = "A";
  EXPECT_EQ((*roles)[0], bare);
  EXPECT_TRUE((*roles)[1].is_vacant);
  EXPECT_TRUE((*roles)[1].auto_suspend_on_vacancy);
  EXPECT_FALSE((*roles)[1].is_external);
  // An explicit null reads as absent here, the same as leaving the field out.
  EXPECT_FALSE((*roles)[1].reports_to_role_id);
  EXPECT_EQ((*roles)[1].agent_id, "agent-1");
  // The third array element lands in this field, so the positional form depends on the order of
  // the fields.
  EXPECT_EQ((*roles)[2].reports_to_role_id, "a");

  auto teams = core::json::read<std::vector<TeamConfig>>(
      R"([{"id": "t", "name": "T", "lead_role_id": "l"}, {"id": "u", "name": "U", "lead_role_id": "m",
           "roles": [{"id": "m", "name": "M"}]}])");
  ASSERT_TRUE(teams) << teams.error().message;
  // A team without a role list reads as having an empty one.
  EXPECT_TRUE((*teams)[0].roles.empty());
  EXPECT_EQ((*teams)[1].roles.at(0).id, "m");

  // A flag may be left out but may not be null, unlike the optional references. The array ["a"] is
  // too short because the name at position two is required, though later elements can be dropped.
  // A lone role object is refused where a list is expected.
  const std::vector<std::pair<std::string, std::string>> role_cases = {
      {R"([{"id": "a"}])", "missing field `name`"},
      {R"([{"id": "a", "name": "A", "is_vacant": null}])", "invalid type: null, expected a boolean"},
      {R"([{"id": "a", "name": "A", "id": "b"}])", "duplicate field `id`"},
      {R"([["a"]])", "invalid length 1, expected struct RoleConfig with 9 elements"},
      {R"({"id": "a", "name": "A"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [json, message] : role_cases) EXPECT_EQ(failure<std::vector<RoleConfig>>(json), message) << json;
  EXPECT_EQ(failure<std::vector<TeamConfig>>(R"([{"id": "t", "name": "T"}])"), "missing field `lead_role_id`");
  // The list may be omitted, but when present it must be an array.
  EXPECT_EQ(failure<std::vector<TeamConfig>>(R"([{"id": "t", "name": "T", "lead_role_id": "l", "roles": 5}])"),
            "invalid type: integer `5`, expected a sequence");
}

TEST(EnumerationWire, SpellingsAndApprovalStatusForms) {
  EXPECT_EQ(*core::json::read<BridgeType>(R"("AdHoc")"), BridgeType::AdHoc);
  // A variant without data may also be written as a map from its name to null.
  EXPECT_EQ(*core::json::read<BridgeType>(R"({"Scoped": null})"), BridgeType::Scoped);
  EXPECT_EQ(failure<BridgeType>(R"("adhoc")"), "unknown variant `adhoc`, expected one of `Standing`, `Scoped`, `AdHoc`");
  EXPECT_EQ(*core::json::read<NodeType>(R"("Department")"), NodeType::Department);

  EXPECT_EQ(*core::json::read<ExpectedOutcome>(R"("EscalateToHuman")"), ExpectedOutcome::EscalateToHuman);
  EXPECT_EQ(*core::json::read<ExpectedOutcome>(R"({"Reject": null})"), ExpectedOutcome::Reject);
  // The wire uses the enumerator's own spelling, so the snake case form is unknown.
  EXPECT_EQ(failure<ExpectedOutcome>(R"("escalate_to_human")"),
            "unknown variant `escalate_to_human`, expected one of `Accept`, `Reject`, `EscalateToHuman`");
  EXPECT_EQ(expected_outcome_name(ExpectedOutcome::Accept), "Accept");

  // Only the rejected status carries data. Its reason may be given as an object, where the unknown
  // key "by" is skipped, or as a one-element array.
  const std::vector<std::pair<std::string, BridgeApprovalStatus>> statuses = {
      {R"("pending")", BridgeApprovalStatus::pending()},
      {R"({"pending": null})", BridgeApprovalStatus::pending()},
      {R"({"approved": null})", BridgeApprovalStatus::approved()},
      {R"({"rejected": {"reason": "out of scope", "by": {"x": 1}}})", BridgeApprovalStatus::rejected("out of scope")},
      {R"({"rejected": ["late"]})", BridgeApprovalStatus::rejected("late")},
  };
  for (const auto& [json, status] : statuses) {
    auto read = core::json::read<BridgeApprovalStatus>(json);
    ASSERT_TRUE(read) << json << ": " << read.error().message;
    EXPECT_EQ(*read, status) << json;
  }
  // A bare "rejected" is refused because the variant needs its reason, and an empty object fails
  // for the same lack with a different message. These names are lower case on the wire, so
  // "Approved" is unknown.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"("rejected")", "invalid type: unit variant, expected struct variant"},
      {R"({"rejected": {}})", "missing field `reason`"},
      {R"({"rejected": {"reason": "a", "reason": "b"}})", "duplicate field `reason`"},
      {R"("Approved")", "unknown variant `Approved`, expected one of `pending`, `approved`, `rejected`"},
  };
  for (const auto& [json, message] : refusals) EXPECT_EQ(failure<BridgeApprovalStatus>(json), message) << json;
}

TEST(BridgeWire, ReadsTheRecordWithItsEnumerations) {
  // Combines the forms tested above in one record: positional and object segments, a status with
  // data, and an unknown field that is skipped.
  auto bridge = core::json::read<ZarnBridge>(R"({
      "id": "b1", "bridge_type": "Standing", "bilateral": false, "max_classification": "secret", "active": true,
      "role_a_address": {"segments": [["Department", 1], ["Role", 1]]},
      "role_b_address": {"segments": [{"node_type": "Department", "sequence": 2}, {"node_type": "Role", "sequence": 1}]},
      "approval_status": {"rejected": {"reason": "no"}}, "read_paths": [], "one_time_use": true, "unknown": [[]]})");
  ASSERT_TRUE(bridge) << bridge.error().message;
  EXPECT_EQ(bridge->role_b_address.text(), "D2-R1");
  EXPECT_EQ(bridge->approval_status.text(), "rejected: no");
  // A list that is present but empty stays distinct from one that is absent: read_paths holds an
  // empty vector, while write_paths holds nothing.
  EXPECT_EQ(bridge->read_paths, std::vector<std::string>{});
  EXPECT_FALSE(bridge->write_paths);
  EXPECT_TRUE(bridge->one_time_use);
}

}  // namespace wire_records_test
}  // namespace verided::governance
