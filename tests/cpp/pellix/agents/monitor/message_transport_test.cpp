// The message transport's envelope JSON and payload debug forms: every payload kind, absent
// and present optionals, JSON values written in key order, non-finite progress as null, and
// times with the fewest fraction digits.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "pellix/agents/monitor/message_transport.hpp"

namespace verided::pellix::agents {
namespace {

using core::json::Json;
using Payload = TransportPayload;

// Unwraps without a check, so the literals passed in must be valid JSON.
Json parsed(std::string_view text) { return core::json::parse(text).value(); }

// Builds an envelope with fixed ids, so the expected text can be constant. The ids differ in their
// last digit, which makes a swapped sender and receiver visible. The time is given in nanoseconds
// since the Unix epoch.
TransportEnvelope envelope_with(Payload payload, std::optional<core::Uuid> correlation, std::int64_t nanos) {
  TransportEnvelope e;
  e.message_id = core::Uuid::parse("00000000-0000-4000-8000-000000000001").value();
  e.sender = core::Uuid::parse("00000000-0000-4000-8000-000000000002").value();
  e.receiver = core::Uuid::parse("00000000-0000-4000-8000-000000000003").value();
  e.correlation_id = correlation;
  e.sent_at = core::UtcNanos(std::chrono::nanoseconds(nanos));
  e.payload = std::move(payload);
  return e;
}

// The opening of each expected envelope, left unfinished after a comma so that the correlation,
// payload and time can follow. Sender and receiver appear under the keys "from" and "to". The
// comparison is textual, so key order matters.
constexpr std::string_view kIds =
    R"({"message_id":"00000000-0000-4000-8000-000000000001","from":"00000000-0000-4000-8000-000000000002",)"
    R"("to":"00000000-0000-4000-8000-000000000003",)";

// One payload with its two renderings: the JSON placed inside the envelope and the debug text.
struct EnvelopeCase {
  const char* name;
  Payload payload;
  std::string payload_json;
  std::string debug;
};

TEST(MessageTransport, EnvelopesWriteEveryPayloadKindAndTheirDebugForms) {
  // JSON has no NaN, so the written progress becomes null, the same as an absent one. The debug
  // form still tells them apart, as Some(NaN) and None.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The delegation context is given with "b" before "a" and must come out with "a" first in both
  // forms, while the non-ASCII letter passes through unescaped. An unfamiliar severity such as
  // "odd" is written as it stands, and an empty mitigation list stays as [] instead of being
  // dropped.
  const std::vector<EnvelopeCase> cases = {
      {"clarification", Payload{Payload::Clarification{"why \"x\"?", true, false}},
       R"({"Clarification":{"question":"why \"x\"?","blocking":true,"is_response":false}})",
       R"(Clarification { question: "why \"x\"?", blocking: true, is_response: false })"},
      {"escalation without action", Payload{Payload::Escalation{"odd", "disk", {}, std::nullopt}},
       R"({"Escalation":{"severity":"odd","problem":"disk","mitigations":[],"suggested_action":null}})",
       R"(Escalation { severity: "odd", problem: "disk", mitigations: [], suggested_action: None })"},
      {"escalation with action", Payload{Payload::Escalation{"high", "p", {"a", "b"}, std::string("retry")}},
       R"({"Escalation":{"severity":"high","problem":"p","mitigations":["a","b"],"suggested_action":"retry"}})",
       R"(Escalation { severity: "high", problem: "p", mitigations: ["a", "b"], suggested_action: Some("retry") })"},
      {"delegation", Payload{Payload::Delegation{"t", parsed(R"({"b":1,"a":[true,null,"é"]})"), "urgent"}},
       R"({"Delegation":{"task":"t","context":{"a":[true,null,"é"],"b":1},"priority":"urgent"}})",
       R"(Delegation { task: "t", context: Object({"a": Array([Bool(true), Null, String("é")]), "b": Number(1)}), )"
       R"(priority: "urgent" })"},
      {"completion", Payload{Payload::Completion{parsed("[1.5,-2]"), true}},
       R"({"Completion":{"result":[1.5,-2],"success":true}})",
       R"(Completion { result: Array([Number(1.5), Number(-2)]), success: true })"},
      {"status without progress", Payload{Payload::Status{std::nullopt, "plan"}},
       R"({"Status":{"progress_pct":null,"phase":"plan"}})", R"(Status { progress_pct: None, phase: "plan" })"},
      {"status with NaN progress", Payload{Payload::Status{nan, "run"}},
       R"({"Status":{"progress_pct":null,"phase":"run"}})", R"(Status { progress_pct: Some(NaN), phase: "run" })"},
      {"status with progress", Payload{Payload::Status{12.5, "run"}},
       R"({"Status":{"progress_pct":12.5,"phase":"run"}})", R"(Status { progress_pct: Some(12.5), phase: "run" })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(payload_debug(c.payload), c.debug);
    // Checks the whole envelope, so a missing, extra or reordered key fails. Zero nanoseconds is
    // the epoch itself and is written with no fraction.
    EXPECT_EQ(envelope_json(envelope_with(c.payload, std::nullopt, 0)),
              std::string(kIds) + R"("correlation_id":null,"payload":)" + c.payload_json +
                  R"(,"sent_at":"1970-01-01T00:00:00Z"})");
  }
}

TEST(MessageTransport, CorrelationAndSendTimeForms) {
  const auto correlation = core::Uuid::parse("00000000-0000-4000-8000-0000000000ff").value();
  const Payload status{Payload::Status{std::nullopt, "p"}};
  // 1,250,000,000 ns is 1.25 seconds, written as .250: trailing zeros are kept to fill three
  // digits, so the result is not .25.
  const std::string with_millis = envelope_json(envelope_with(status, correlation, 1'250'000'000));
  EXPECT_NE(with_millis.find(R"("correlation_id":"00000000-0000-4000-8000-0000000000ff")"), std::string::npos);
  EXPECT_NE(with_millis.find(R"("sent_at":"1970-01-01T00:00:01.250Z")"), std::string::npos);
  // One nanosecond past the second cannot be shown in fewer digits, so all nine are written.
  const std::string with_nanos = envelope_json(envelope_with(status, std::nullopt, 1'000'000'001));
  EXPECT_NE(with_nanos.find(R"("sent_at":"1970-01-01T00:00:01.000000001Z")"), std::string::npos);
  // The substring checks above do not prove that the text around them is well formed; parsing the
  // envelope does.
  EXPECT_TRUE(core::json::parse(with_nanos).has_value());
}

}  // namespace
}  // namespace verided::pellix::agents
