// The signed bytes of an evidence record and the text of an action's outcome.
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "vrix/evidence.hpp"

namespace v = verided::vrix;
namespace core = verided::core;

TEST(EvidenceRecord, SignsEightMembersCanonically) {
  v::EvidenceRecord record;
  // Given in upper case on purpose: the signed bytes must hold the lower-case form.
  record.record_id = *core::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  record.agent_id = "agent-\u00e9";
  record.action_type = v::ActionType::ToolCall;
  record.action_details = *core::json::parse(R"({"tool":"search","q":"x"})");
  record.outcome = {v::ActionOutcome::Kind::Failure, "timeout"};
  record.resource_consumed = {12, 1, 250, std::nullopt};
  record.timestamp = *core::parse_rfc3339("2026-01-02T03:04:05.25Z");
  EXPECT_EQ(*record.signing_preimage(),
            R"({"action_details":{"q":"x","tool":"search"},"action_type":"ToolCall","agent_id":"agent-\u00e9",)"
            R"("outcome":{"Failure":"timeout"},"parent_record_id":null,"record_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
            R"("resource_consumed":{"api_calls_made":1,"duration_ms":250,"estimated_cost_microdollars":null,"tokens_used":12},)"
            R"("timestamp":"2026-01-02T03:04:05.250+00:00"})");
  // A default outcome is a success, written as a bare string, whereas a failure is an object
  // around its detail.
  record.outcome = {};
  record.resource_consumed.estimated_cost_microdollars = 40;
  // Any id would serve as parent; what matters is that null gives way to the id's text.
  record.parent_record_id = record.record_id;
  const auto again = *record.signing_preimage();
  EXPECT_NE(again.find(R"("outcome":"Success")"), std::string::npos);
  EXPECT_NE(again.find(R"("estimated_cost_microdollars":40)"), std::string::npos);
  EXPECT_NE(again.find(R"("parent_record_id":"6f9619ff-)"), std::string::npos);
}

TEST(EvidenceRecord, OutcomeTexts) {
  EXPECT_EQ((v::ActionOutcome{}.display()), "success");
  EXPECT_EQ((v::ActionOutcome{v::ActionOutcome::Kind::Failure, "timeout"}.display()), "failure: timeout");
  EXPECT_EQ((v::ActionOutcome{v::ActionOutcome::Kind::Partial, "2 of 3"}.display()), "partial: 2 of 3");
}
