/*
 * Checks the message envelope that carries one typed payload between two agents, in its JSON form
 * and its expiry. An envelope is created from sender, receiver and payload, after which a
 * correlation id and a time to live can be added. The tests write it, read it back, and feed the
 * reader malformed text whose error messages are fixed word for word. Payloads are tagged by
 * variant name, and the nested system payload repeats that scheme one level down.
 */
#include "pellix/l3/message_envelope.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace verided::pellix::l3 {
namespace {

using Json = core::json::Json;

// Fixed ids let the written text be compared exactly.
const core::Uuid kFrom = *core::Uuid::parse("11111111-1111-4111-8111-111111111111");
const core::Uuid kTo = *core::Uuid::parse("22222222-2222-4222-8222-222222222222");

MessageEnvelope envelope(MessagePayload payload) { return MessageEnvelope::create(kFrom, kTo, std::move(payload)); }

TEST(MessageEnvelope, EveryPayloadRoundTrips) {
  DelegationPayload delegation;
  delegation.task_description = "summarise";
  delegation.context_snapshot = {{"k", Json(1)}};
  delegation.deadline = core::UtcNanos(std::chrono::seconds(1'700'000'000));
  delegation.priority = Priority::Critical;
  CompletionPayload completion;
  completion.result = Json(Json::Object{{"b", 1}, {"a", 2}});
  completion.success = true;
  completion.error_detail = "none";
  EscalationPayload escalation;
  escalation.severity = EscalationSeverity::BudgetAlert;
  escalation.problem_description = "over";
  escalation.attempted_mitigations = {"retry"};
  escalation.violating_dimension = "financial";
  // Later checks pick entries by index: 0 is the delegation, 1 the status and 5 the first system
  // payload. New entries belong at the end.
  const MessagePayload payloads[] = {
      {delegation},
      {StatusPayload{0.5, "fetch", {1.5, 2, 3.0, 4}}},
      {ClarificationPayload{"which?", std::vector<std::string>{"a", "b"}, true, false}},
      {completion},
      {escalation},
      {SystemPayload{SystemPayload::TerminationNotice{"done"}}},
      {SystemPayload{SystemPayload::EnvelopeViolation{"financial", "x"}}},
      {SystemPayload{SystemPayload::HeartbeatRequest{}}},
      {SystemPayload{SystemPayload::HeartbeatResponse{kTo}}},
      {SystemPayload{SystemPayload::ChannelClosing{"bye"}}},
  };
  for (const MessagePayload& p : payloads) {
    MessageEnvelope e = envelope(p);
    // Both optional members are filled in, so the round trip covers them as well; 1.5 seconds also
    // exercises the nanosecond part of the duration.
    e.with_correlation_id(kFrom);
    ASSERT_TRUE(e.with_ttl_secs(1.5));
    const std::string text = e.to_json();
    auto back = MessageEnvelope::from_json(text);
    ASSERT_TRUE(back) << text << ": " << back.error().to_string();
    EXPECT_EQ(*back, e) << text;
    // Writing the value again must reproduce the text, which also catches a change in member order
    // or number format.
    EXPECT_EQ(back->to_json(), text);
  }
  // A delegation supplies its own priority; the status payload has none and falls back to Normal.
  EXPECT_EQ(envelope(payloads[0]).priority(), Priority::Critical);
  EXPECT_EQ(envelope(payloads[1]).priority(), Priority::Normal);
  EXPECT_EQ(envelope(payloads[5]).payload_type(), "System");
}

TEST(MessageEnvelope, WrittenForm) {
  MessageEnvelope e = envelope({SystemPayload{SystemPayload::HeartbeatRequest{}}});
  // The id and the send time are overwritten with constants, because otherwise the text would
  // differ on each run.
  e.message_id = *core::Uuid::parse("33333333-3333-4333-8333-333333333333");
  e.sent_at = core::UtcNanos(std::chrono::seconds(1'700'000'000)) + std::chrono::milliseconds(250);
  const std::string head = R"({"message_id":"33333333-3333-4333-8333-333333333333",)"
                           R"("from":"11111111-1111-4111-8111-111111111111","to":"22222222-2222-4222-8222-222222222222",)";
  // Unset correlation id and time to live are left out rather than written as null. A variant
  // without data becomes a bare string, and the extra 250 milliseconds show up as `.250`.
  EXPECT_EQ(e.to_json(), head + R"("payload":{"System":"HeartbeatRequest"},"sent_at":"2023-11-14T22:13:20.250Z"})");
  e.with_correlation_id(kTo);
  ASSERT_TRUE(e.with_ttl_secs(2));
  e.payload = {StatusPayload{std::nullopt, "p", {}}};
  // Once set, the correlation id sits between receiver and payload, and the time to live comes
  // last. The empty progress value is omitted too.
  EXPECT_EQ(e.to_json(), head + R"("correlation_id":"22222222-2222-4222-8222-222222222222",)"
                                R"("payload":{"Status":{"phase":"p","resource_usage":{"financial_spent":0.0,)"
                                R"("actions_executed":0,"elapsed_seconds":0.0,"messages_sent":0}}},)"
                                R"("sent_at":"2023-11-14T22:13:20.250Z","ttl":{"secs":2,"nanos":0}})");
  EXPECT_FALSE(e.with_ttl_secs(-1));
  EXPECT_EQ(e.with_ttl_secs(std::nan("")).error(),
            "duration seconds must be finite, non-negative and representable as a Duration (got NaN)");
}

TEST(MessageEnvelope, ReaderRules) {
  const std::string ids = R"("message_id":"33333333-3333-4333-8333-333333333333",)"
                          R"("from":"11111111-1111-4111-8111-111111111111","to":"22222222-2222-4222-8222-222222222222")";
  // Supplies valid surroundings, so that an error can only stem from the payload. The send time
  // carries a +02:00 offset on purpose.
  auto with_payload = [&](std::string_view payload) {
    return "{" + ids + R"(,"payload":)" + std::string(payload) + R"(,"sent_at":"2025-01-01T02:00:00+02:00"})";
  };
  // Accepts three liberties at once: null for an optional member, a nested struct given as an
  // array, and an unknown member that is skipped with all its contents.
  auto status = MessageEnvelope::from_json(with_payload(
      R"({"Status":{"progress_pct":null,"phase":"p","resource_usage":[0,0,0,0],"extra":{"deep":[1]}}})"));
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_FALSE(std::get<StatusPayload>(status->payload.value).progress_pct);
  // 02:00 at an offset of +02:00 is midnight in UTC, and the offset itself is not kept.
  EXPECT_NE(status->to_json().find("2025-01-01T00:00:00Z"), std::string::npos);
  // A variant without data may also be given as an object holding null, besides the bare string
  // used when writing.
  EXPECT_TRUE(MessageEnvelope::from_json(with_payload(R"({"System":{"HeartbeatRequest":null}})")));

  // A payload must be an object with exactly one variant, so an empty object, a number and a
  // second variant all give `expected value`. Using the bare-string form for a variant that has
  // data is a separate error. The array with three ids reports length 4, not 3: the fourth
  // position is the optional correlation id, whose absence is tolerated, and the payload after it
  // is the first element really missed. A repeated `from` is reported before the absent payload.
  const std::pair<std::string, std::string_view> cases[] = {
      {with_payload(R"({"Clarification":{"question":"q","is_response":false}})"), "missing field `blocking`"},
      {with_payload(R"({"Clarification":{"question":"q","blocking":true}})"), "missing field `is_response`"},
      {with_payload(R"({"System":"ChannelClosing"})"), "invalid type: unit variant, expected struct variant"},
      {with_payload(R"("Status")"), "invalid type: unit variant, expected newtype variant"},
      {with_payload(R"({"Gossip":{}})"),
       "unknown variant `Gossip`, expected one of `Delegation`, `Status`, `Clarification`, `Completion`, "
       "`Escalation`, `System`"},
      {with_payload(R"({"System":{"Ping":null}})"),
       "unknown variant `Ping`, expected one of `TerminationNotice`, `EnvelopeViolation`, `HeartbeatRequest`, "
       "`HeartbeatResponse`, `ChannelClosing`"},
      {with_payload(R"({"Escalation":{"severity":"Fatal","problem_description":"p","attempted_mitigations":[]}})"),
       "unknown variant `Fatal`, expected one of `Blocked`, `Warning`, `BudgetAlert`, `Critical`"},
      {with_payload(R"({"Delegation":{"task_description":"t","context_snapshot":{},"envelope":{"operational":{},)"
                    R"("data_access":{},"financial":{},"temporal":{},"communication":{}},"priority":"Urgent"}})"),
       "unknown variant `Urgent`, expected one of `Low`, `Normal`, `High`, `Critical`"},
      {with_payload(R"({"System":{"EnvelopeViolation":["d"]}})"),
       "invalid length 1, expected struct variant SystemPayload::EnvelopeViolation with 2 elements"},
      {with_payload(R"({})"), "expected value"},
      {with_payload(R"(7)"), "expected value"},
      {with_payload(R"({"System":{"HeartbeatRequest":null},"Status":{}})"), "expected value"},
      {R"(["33333333-3333-4333-8333-333333333333","11111111-1111-4111-8111-111111111111",)"
       R"("22222222-2222-4222-8222-222222222222"])",
       "invalid length 4, expected struct MessageEnvelope with 7 elements"},
      {R"({"message_id":5})", "invalid type: integer `5`, expected a formatted UUID string"},
      {"{" + ids + R"(,"from":"11111111-1111-4111-8111-111111111111"})", "duplicate field `from`"},
      {with_payload(R"({"System":"HeartbeatRequest"})") + "x", "trailing characters"},
  };
  for (const auto& [text, message] : cases) {
    auto r = MessageEnvelope::from_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
  auto bad_uuid = MessageEnvelope::from_json(R"({"message_id":"xyz"})");
  // `rfind` with position 0 tests for a prefix; the detail after it is deliberately left open.
  EXPECT_EQ(bad_uuid.error().message.rfind("UUID parsing failed: ", 0), 0u);
}

TEST(MessageEnvelope, ExpiryIsStrictlyAfterTheDeadline) {
  MessageEnvelope e = envelope({SystemPayload{SystemPayload::HeartbeatRequest{}}});
  // Without a time to live a message does not expire.
  EXPECT_FALSE(e.is_expired());
  ASSERT_TRUE(e.with_ttl_secs(0));
  // A time to live of zero puts the deadline at the send time itself. That instant still counts as
  // valid, and one nanosecond later does not.
  EXPECT_FALSE(e.is_expired_at(e.sent_at));
  EXPECT_TRUE(e.is_expired_at(e.sent_at + std::chrono::nanoseconds(1)));
  // Adding this many seconds to the send time would overflow a 64-bit nanosecond count. The
  // message must count as unexpired instead of wrapping round to a deadline in the past.
  e.ttl = Duration{std::numeric_limits<std::uint64_t>::max(), 0};
  EXPECT_FALSE(e.is_expired());
}

}  // namespace
}  // namespace verided::pellix::l3
