// The plan's node map and edge list, the agent state's wait and termination reasons, resource
// snapshots, message payloads, ledger contents and judge verdicts, read from JSON by the
// shared rules: what each accepts and how each refuses.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "pellix/agents/records/ledger_entry.hpp"
#include "pellix/l3/agent_spec.hpp"
#include "pellix/l3/gradient.hpp"
#include "pellix/l3/message_envelope.hpp"
#include "pellix/l3/plan.hpp"

namespace verided::pellix::agents {
namespace {

namespace j = core::json;
using NodeMap = std::unordered_map<std::string, l3::PlanNode>;
using EdgeList = std::vector<l3::PlanEdge>;

// Reads plan, agent state, snapshot, payload, ledger and verdict texts with the shared JSON reader
// and compares the values or the refusals. The template reduces a read to "ok" or the rendered
// error, which lets tables of text and expected outcome drive most refusal checks, while accepted
// values are read again or separately when their contents matter. The fixture assembles node texts
// around a serialized agent spec, so refusal columns in those texts are worked out from string
// lengths. The remaining groups use short literal texts with fixed columns.
template <class T>
std::string read_outcome(std::string_view text) {
  auto r = j::read<T>(text);
  return r ? "ok" : r.error().to_string();
}

class PlanRecordsJson : public ::testing::Test {
 protected:
  // Goes through the spec's own serializer, so node texts carry whatever members it writes. Their
  // length therefore depends on the spec, and columns behind it must be computed.
  static std::string agent_spec() {
    l3::AgentSpec spec;
    spec.spec_id = "s1";
    spec.name = "writer";
    return spec.serialize();
  }
  // A node object with the given members after node_id and agent_spec.
  static std::string node(std::string_view id, std::string_view rest) {
    // A comma is put before rest and a brace after it, so rest must be a member list without a
    // trailing comma. An empty rest leaves ",}" at the end, which is good for measuring but is not
    // valid JSON.
    return R"({"node_id":")" + std::string(id) + R"(","agent_spec":)" + agent_spec() + "," + std::string(rest) + "}";
  }
};

TEST_F(PlanRecordsJson, NodeMapAndEdgeList) {
  // Ends in a comma so that each caller can append the members that differ. The two mapping
  // entries show a node output in object form and in array form.
  const std::string base = R"("input_mapping":{"topic":{"source_node":"a","output_key":"t"},"x":["b","y"]},)"
                           R"("state":"Running",)";
  // Two nodes share the key "n". The first leaves instance_id out and the second gives it as null.
  auto nodes = j::read<NodeMap>("{\"n\":" + node("n", base + R"("optional":true,"retry_count":2)") + ",\"n\":" +
                                node("n2", base + R"("instance_id":null,"optional":false,"retry_count":0)") + "}");
  ASSERT_TRUE(nodes) << nodes.error().to_string();
  // A repeated map key is no error, unlike a repeated member of a record. The second entry
  // replaces the first, leaving one.
  ASSERT_EQ(nodes->size(), 1u);
  const l3::PlanNode& kept = nodes->at("n");
  EXPECT_EQ(kept.node_id, "n2");  // the later of two equal keys
  EXPECT_FALSE(kept.instance_id);
  EXPECT_EQ(kept.input_mapping.at("x"), (l3::PlanNodeOutput{"b", "y"}));
  EXPECT_EQ(kept.state, l3::PlanNodeState{l3::PlanNodeState::Running{}});

  // The seven values by position, the instance id among them.
  auto positional = j::read<l3::PlanNode>(R"(["p",)" + agent_spec() +
                                          R"(,{},{"Failed":["boom"]},"67e55044-10b1-426f-9247-bb680e5fe0c8",true,1])");
  ASSERT_TRUE(positional) << positional.error().to_string();
  EXPECT_EQ(positional->instance_id->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(positional->retry_count, 1u);

  // The first edge carries an unknown member, weight, which is skipped. The second uses the array
  // form, where the values stand in the order from, to, edge_type.
  auto edges = j::read<EdgeList>(R"([{"from":"a","to":"b","edge_type":"CoStart","weight":3},["a","b","DataDependency"]])");
  ASSERT_TRUE(edges) << edges.error().to_string();
  EXPECT_EQ(*edges, (EdgeList{{"a", "b", l3::EdgeType::CoStart}, {"a", "b", l3::EdgeType::DataDependency}}));
  EXPECT_EQ(read_outcome<NodeMap>("{}"), "ok");
  EXPECT_EQ(read_outcome<EdgeList>("[]"), "ok");

  auto completed = j::read<l3::PlanNode>(node("c", R"("input_mapping":{},"state":{"Completed":{"output":{"b":1,"a":2}}},)"
                                                   R"("optional":false,"retry_count":0)"));
  ASSERT_TRUE(completed) << completed.error().to_string();
  // std::get throws unless the state really is Completed, so this also checks the chosen variant.
  // The output was given as b then a and comes back in ascending order.
  EXPECT_EQ(j::to_text(std::get<l3::PlanNodeState::Completed>(completed->state.value).output), R"({"a":2,"b":1})");
}

TEST_F(PlanRecordsJson, NodeAndEdgeRefusals) {
  // Used for measuring and not for reading: with no further members it ends in a comma and a
  // brace.
  const std::string head = node("n", "");
  // Leaving off the closing brace gives the number of characters up to and including the comma
  // after agent_spec.
  const std::size_t spec_end = head.size() - 1;  // where the members after agent_spec begin
  // The column equals the length of the text read so far, which holds because these texts contain
  // no line break. Callers pass the prefix that ends where reading should stop.
  auto at_end = [](const std::string& text) { return " at line 1 column " + std::to_string(text.size()); };
  // A missing member is known at the closing brace, so for this text and the next the expected
  // column is the full length.
  const std::string no_optional = node("n", R"("input_mapping":{},"state":"Pending","retry_count":0)");
  const std::string no_retry = node("n", R"("input_mapping":{},"state":"Pending","optional":false)");
  // The refused number is the last value, so cutting off the closing brace leaves a prefix that
  // ends on the digit of -1.
  const std::string negative = node("n", R"("input_mapping":{},"state":"Pending","optional":false,"retry_count":-1)");
  // Completed needs an output and cannot be named by a bare string. The prefix runs through the
  // closing quote: nine letters plus one gives the 10 added to the position found.
  const std::string bare_completed = node("n", R"("input_mapping":{},"state":"Completed","optional":false,"retry_count":0)");
  // The search for "{}}" passes over the empty input_mapping, which is followed by a comma, and
  // finds the empty body of Completed. Adding 2 keeps that body's own two braces, where the
  // missing output is noticed.
  const std::string empty_completed =
      node("n", R"("input_mapping":{},"state":{"Completed":{}},"optional":false,"retry_count":0)");
  // A wrong container is refused before its bracket is consumed. The quoted name input_mapping
  // takes 15 characters and the colon one, hence spec_end + 16.
  const std::string bad_mapping = node("n", R"("input_mapping":[],"state":"Pending","optional":false,"retry_count":0)");
  const std::pair<std::string, std::string> node_rows[] = {
      {no_optional, "missing field `optional`" + at_end(no_optional)},
      {no_retry, "missing field `retry_count`" + at_end(no_retry)},
      {negative, "invalid value: integer `-1`, expected usize" + at_end(negative.substr(0, negative.size() - 1))},
      {bare_completed, "invalid type: unit variant, expected struct variant" +
                           at_end(bare_completed.substr(0, bare_completed.find("Completed") + 10))},
      {empty_completed,
       "missing field `output`" + at_end(empty_completed.substr(0, empty_completed.find("{}}") + 2))},
      {bad_mapping, "invalid type: sequence, expected a map" + at_end(bad_mapping.substr(0, spec_end + 16))},
  };
  for (const auto& [text, expected] : node_rows) EXPECT_EQ(read_outcome<l3::PlanNode>(text), expected) << text;

  // In the first row the inner bracket closes at character 10, which is where the short edge is
  // noticed. In the last row the object stands where a list is expected, and nothing has been
  // consumed yet, so the column is 0.
  const std::pair<std::string, std::string> edge_rows[] = {
      {R"([["a","b"]])", "invalid length 2, expected struct PlanEdge with 3 elements at line 1 column 10"},
      {R"([{"from":"a","to":"b","edge_type":"data_dependency"}])",
       "unknown variant `data_dependency`, expected one of `DataDependency`, `CompletionDependency`, `CoStart` at line "
       "1 column 51"},
      {R"({"from":"a"})", "invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const auto& [text, expected] : edge_rows) EXPECT_EQ(read_outcome<EdgeList>(text), expected) << text;
  // The converse of the last edge row: a list where a map is expected is also refused at column 0.
  EXPECT_EQ(read_outcome<NodeMap>("[]"), "invalid type: sequence, expected a map at line 1 column 0");
}

TEST(AgentStateReasonsJson, WaitAndTerminationReasons) {
  const std::string terminations =
      "expected one of `Cancelled`, `Timeout`, `ConstraintViolation`, `ParentTerminated`, `EnvelopeViolation`, "
      "`BudgetExhausted`, `ExplicitTermination`";
  // A variant without members may be a bare string or an object holding null, but not an object
  // holding {}. A variant with members takes an object or an array and refuses the bare string. In
  // the row without dimension, the inner object closes at character 47 and the error is reported
  // there, not at the outer brace. The order matters, because rows are picked by index further
  // down.
  const std::pair<std::string, std::string> rows[] = {
      {R"("Timeout")", "ok"},
      {R"({"Timeout":null})", "ok"},
      {R"({"Timeout":{}})", "invalid type: map, expected unit at line 1 column 11"},
      {R"({"EnvelopeViolation":{"dimension":"financial","detail":"limit reached"}})", "ok"},
      {R"({"EnvelopeViolation":["financial","limit reached"]})", "ok"},
      {R"({"EnvelopeViolation":{"detail":"limit reached"}})", "missing field `dimension` at line 1 column 47"},
      {R"({"EnvelopeViolation":["financial"]})",
       "invalid length 1, expected struct variant TerminationReason::EnvelopeViolation with 2 elements at line 1 "
       "column 34"},
      {R"({"ExplicitTermination":{"at":"noon","by":"67e55044-10b1-426f-9247-bb680e5fe0c8"}})", "ok"},
      {R"("ExplicitTermination")", "invalid type: unit variant, expected struct variant at line 1 column 21"},
      {R"("Terminated")", "unknown variant `Terminated`, " + terminations + " at line 1 column 12"},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(read_outcome<l3::TerminationReason>(text), expected) << text;
  // Rows 3 and 4 are the object and array forms of one violation and must give equal values.
  // Moving rows can make these lookups compare unrelated texts or dereference a failed read.
  EXPECT_EQ(*j::read<l3::TerminationReason>(rows[3].first), *j::read<l3::TerminationReason>(rows[4].first));
  // Rows 0 and 1 are the bare string and the null-holding object for Timeout.
  EXPECT_EQ(*j::read<l3::TerminationReason>(rows[0].first), *j::read<l3::TerminationReason>(rows[1].first));

  // An unknown variant name is refused at the end of the key, before its value is looked at: the
  // quoted Waiting ends at character 10. A number in place of the id is a type error at the number
  // itself.
  const std::pair<std::string, std::string> wait_rows[] = {
      {R"("ChildAgent")", "ok"},
      {R"({"HumanApprovalHold":{"hold_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}})", "ok"},
      {R"("DelegationResponse")", "invalid type: unit variant, expected struct variant at line 1 column 20"},
      {R"({"HumanApprovalHold":{"hold_id":5}})",
       "invalid type: integer `5`, expected a formatted UUID string at line 1 column 33"},
      {R"({"Waiting":null})",
       "unknown variant `Waiting`, expected one of `ChildAgent`, `HumanApproval`, `ExternalResource`, "
       "`DelegationResponse`, `HumanApprovalHold`, `ResourceAvailability` at line 1 column 10"},
  };
  for (const auto& [text, expected] : wait_rows) EXPECT_EQ(read_outcome<l3::WaitReason>(text), expected) << text;
  // A string that is not a UUID passes the type check and fails in the UUID parser, so the message
  // differs from the one for the integer 5.
  auto not_uuid = j::read<l3::WaitReason>(R"({"HumanApprovalHold":{"hold_id":"hold-1"}})");
  ASSERT_FALSE(not_uuid);
  // Pins just the start of the message, so the detail after it may vary.
  EXPECT_EQ(not_uuid.error().message.rfind("UUID parsing failed", 0), 0u) << not_uuid.error().message;
}

TEST(PayloadsAndVerdictsJson, SnapshotsPayloadsLedgerContentsVerdicts) {
  // The integer 1 is accepted for a floating-point member and becomes 1.0. The reverse is refused
  // in the table that follows, where 1.5 is no u64.
  auto snapshot = j::read<l3::ResourceSnapshot>(
      R"({"financial_spent":1,"actions_executed":3,"elapsed_seconds":2.5,"messages_sent":0})");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(*snapshot, (l3::ResourceSnapshot{1.0, 3, 2.5, 0}));
  // Array values follow the member order, so the third one, 2, becomes 2.0 seconds.
  EXPECT_EQ(*j::read<l3::ResourceSnapshot>("[0.5,1,2,3]"), (l3::ResourceSnapshot{0.5, 1, 2.0, 3}));
  const std::pair<std::string, std::string> snapshot_rows[] = {
      {R"({"financial_spent":1,"actions_executed":3,"elapsed_seconds":2.5})",
       "missing field `messages_sent` at line 1 column 64"},
      {R"({"financial_spent":1,"actions_executed":1.5,"elapsed_seconds":2.5,"messages_sent":0})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 43"},
      {"[0.5,1,2]", "invalid length 3, expected struct ResourceSnapshot with 4 elements at line 1 column 9"},
  };
  for (const auto& [text, expected] : snapshot_rows) {
    EXPECT_EQ(read_outcome<l3::ResourceSnapshot>(text), expected) << text;
  }

  const std::string payloads =
      "expected one of `Delegation`, `Status`, `Clarification`, `Completion`, `Escalation`, `System`";
  // A payload object holds exactly one variant. In the third row the Status value is complete at
  // character 50, and the comma at 51 is refused because a closing brace is due.
  const std::pair<std::string, std::string> payload_rows[] = {
      {R"("Status")", "invalid type: unit variant, expected newtype variant at line 1 column 8"},
      {R"("Heartbeat")", "unknown variant `Heartbeat`, " + payloads + " at line 1 column 11"},
      {R"({"Status":{"phase":"p","resource_usage":[0,0,0,0]},"System":"HeartbeatRequest"})",
       "expected value at line 1 column 51"},
      {"[]", "expected value at line 1 column 1"},
  };
  for (const auto& [text, expected] : payload_rows) EXPECT_EQ(read_outcome<l3::MessagePayload>(text), expected) << text;

  const std::string kinds = "expected one of `Evidence`, `TrustBlock`, `PolicyDecision`";
  // The content under a kind may hold arbitrary members, but it must still be well-formed: in the
  // last row the brace at character 18 stands where the value of x should be. The same unknown
  // name is refused one column later in object form because of the opening brace.
  const std::pair<std::string, std::string> content_rows[] = {
      {R"({"TrustBlock":{"b":1,"a":[true]}})", "ok"},
      {R"("TrustBlock")", "invalid type: unit variant, expected newtype variant at line 1 column 12"},
      {R"("Receipt")", "unknown variant `Receipt`, " + kinds + " at line 1 column 9"},
      {R"({"Receipt":{}})", "unknown variant `Receipt`, " + kinds + " at line 1 column 10"},
      {R"({"Evidence":{},"PolicyDecision":{}})", "expected value at line 1 column 15"},
      {"{}", "expected value at line 1 column 2"},
      {"null", "expected value at line 1 column 1"},
      {R"({"Evidence":{"x":})", "expected value at line 1 column 18"},
  };
  for (const auto& [text, expected] : content_rows) {
    EXPECT_EQ(read_outcome<LedgerEntryContent>(text), expected) << text;
  }
  // The content is made by reading JSON, and the dereference relies on that read succeeding. Its
  // members are given as z then a to show the sorting.
  const LedgerEntry entry{"e1", 4, std::nullopt, "h4",
                          *LedgerEntryContent::from_json(R"({"PolicyDecision":{"z":1,"a":"allow"}})"), "n"};
  // The entry's own members keep their declared order, while the members inside the decision are
  // sorted. The unset previous hash is written as null.
  EXPECT_EQ(entry.to_json(),
            R"({"entry_id":"e1","sequence":4,"prev_entry_hash":null,"entry_hash":"h4",)"
            R"("content":{"PolicyDecision":{"a":"allow","z":1}},"nonce":"n"})");
  EXPECT_EQ(*LedgerEntry::from_json(entry.to_json()), entry);

  // Verdicts follow the same two forms as variants without members: a bare name, or an object with
  // the name holding null.
  EXPECT_EQ(*j::read<JudgeVerdict>(R"({"fail":null})"), JudgeVerdict::Fail);
  EXPECT_EQ(*j::read<JudgeVerdict>(R"("pending")"), JudgeVerdict::Pending);
  // Names match by exact case, so the capital P is enough for a refusal.
  EXPECT_EQ(read_outcome<JudgeVerdict>(R"("Pass")"),
            "unknown variant `Pass`, expected one of `pass`, `fail`, `pending` at line 1 column 6");
}

}  // namespace
}  // namespace verided::pellix::agents
