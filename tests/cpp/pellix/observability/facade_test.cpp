/*
 * Exercises trace events from building to JSON text, together with the span contexts, the event
 * collector and the log buffer around them. Most event tests start from one event with a fixed id
 * and timestamp, change some fields and compare the serialised text, so key order, escaping and
 * number format are all part of what is pinned. The collector's output is checked against the text
 * of the single events it was given. Refusals are compared by message, which makes the wording and
 * the order of the checks part of the contract. Bounded storage and recording from several threads
 * are covered as well.
 */
#include "pellix/observability/facade.hpp"

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/uuid.hpp"
#include "core/json/writer.hpp"
#include "pellix/observability/diagnostics.hpp"

namespace verided::pellix::observability {
namespace {

using facade::TraceEvent;
using facade::TraceEventInit;
using Json = core::json::Json;

// Fixes the id and the timestamp so that the text is the same on each run. The quotes in the agent
// id exercise escaping, and the +02:00 offset with nine fractional digits exercises the timestamp
// conversion. The result is dereferenced unchecked, so these values must remain ones that build
// accepts.
TraceEvent fixed_event() {
  TraceEventInit init;
  init.event_type = "llm.call.end";
  init.run_id = "run-1";
  init.agent_id = "agent-\"a\"";
  init.event_id = "00000000-0000-4000-8000-000000000001";
  init.timestamp = "2024-01-02T03:04:05.123456789+02:00";
  return *TraceEvent::build(init);
}

TEST(TraceEvent, CanonicalJsonIsByteExact) {
  // Keys come out in alphabetical order and unset optional fields appear as null instead of being
  // left out, while the unset cost is 0. The time 03:04:05 at +02:00 becomes 01:04:05+00:00, and
  // .123456789 is cut to the six digits .123456.
  EXPECT_EQ(*fixed_event().serialize_canonical_json(),
            R"({"agent_id":"agent-\"a\"","completion_tokens":null,"cost_microdollars":0,"duration_ms":null,)"
            R"("envelope_id":null,"event_id":"00000000-0000-4000-8000-000000000001","event_type":"llm.call.end",)"
            R"("llm_model":null,"parent_event_id":null,"payload":null,"payload_hash":null,"prompt_tokens":null,)"
            R"("run_id":"run-1","span_id":null,"status":null,"tenant_id":null,)"
            R"("timestamp":"2024-01-02T01:04:05.123456+00:00","tool_name":null,"trace_id":null})");
  TraceEvent e = fixed_event();
  e.payload = *core::json::parse("{\"b\":\"\xF0\x9F\x98\x80\",\"a\":\"\xC3\xA9/\\u007f\"}");
  // A whole number held as a double keeps its ".0", which tells it apart from integer fields such
  // as prompt_tokens.
  e.duration_ms = 2145.0;
  e.prompt_tokens = 12;
  e.status = facade::TraceEventStatus::Ok;
  e.tool_name = "tab\there";
  const std::string text = *e.serialize_canonical_json();
  EXPECT_NE(text.find(R"("payload":{"a":"\u00e9/)" "\x7f" R"(","b":"\ud83d\ude00"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("duration_ms":2145.0)"), std::string::npos);
  EXPECT_NE(text.find(R"("prompt_tokens":12)"), std::string::npos);
  EXPECT_NE(text.find(R"("status":"ok")"), std::string::npos);
  EXPECT_NE(text.find(R"("tool_name":"tab\there")"), std::string::npos);
  for (char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  // JSON has no NaN, so the field falls back to null and serialising still succeeds.
  e.duration_ms = std::nan("");
  EXPECT_NE(e.serialize_canonical_json()->find(R"("duration_ms":null)"), std::string::npos);
  // Small values use an exponent without zero padding: 1.5e-7, not 1.5e-07.
  e.duration_ms = 1.5e-7;
  EXPECT_NE(e.serialize_canonical_json()->find(R"("duration_ms":1.5e-7)"), std::string::npos);
  // The map has the same 19 keys as the text above, whether the fields are set or null.
  EXPECT_EQ(e.to_canonical_map().size(), 19u);
}

TEST(TraceEvent, BuildChecksInOrder) {
  // Each later case removes the fault that the one before it reported. The second has a bad event
  // type, timestamp and status and names the event type; the third names the timestamp; the fourth
  // has only the status left. "Agent.Run.Start" and "OK" also show that matching is
  // case-sensitive.
  const std::pair<TraceEventInit, std::string_view> cases[] = {
      {{"agent.run.started", "r", "a"},
       R"(unknown TraceEvent event_type: "agent.run.started" (see schemas/trace-event.v1.json))"},
      {{"Agent.Run.Start", "r", "a", {}, "nope", 0, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, "OK"},
       R"(unknown TraceEvent event_type: "Agent.Run.Start" (see schemas/trace-event.v1.json))"},
      {{"agent.run.start", "r", "a", {}, "nope", 0, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, "OK"},
       "invalid RFC 3339 timestamp: "},
      {{"agent.run.start", "r", "a", {}, {}, 0, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, "OK"},
       R"(unknown TraceEvent status: "OK" (must be 'ok', 'error', or 'cancelled'))"},
  };
  for (const auto& [init, message] : cases) {
    auto e = TraceEvent::build(init);
    ASSERT_FALSE(e);
    // Only the start is compared, because the timestamp case leaves out the reason that follows
    // the colon.
    EXPECT_EQ(e.error().substr(0, message.size()), message);
  }
  // With no event id given, build makes one, and it has to be a version 4 UUID.
  auto fresh = TraceEvent::build({"error", "r", "a"});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(core::Uuid::parse(fresh->event_id)->version(), 4);
}

TEST(SpanContext, ChildrenKeepTheTrace) {
  const auto root = facade::SpanContext::root("run");
  const auto child = root.child("step");
  const auto grandchild = child.child("tool");
  EXPECT_EQ(grandchild.trace_id, root.trace_id);
  EXPECT_EQ(grandchild.parent_span_id, child.span_id);
  EXPECT_EQ(child.parent_span_id, root.span_id);
  EXPECT_FALSE(root.parent_span_id);
  EXPECT_NE(child.span_id, root.span_id);
}

TEST(AgentDiagnostics, CollectsAndSerialises) {
  AgentDiagnostics diag("agent", "run-1");
  EXPECT_EQ(*diag.len(), 0u);
  EXPECT_EQ(*diag.serialize_json(), "[]");
  TraceEvent e = fixed_event();
  ASSERT_TRUE(diag.record(e));
  // This list is taken before the second record and must still hold one event afterwards, so later
  // records do not reach it.
  const auto before = *diag.events();
  TraceEvent other = fixed_event();
  // The collector was made for run-1 but accepts an event of another run and keeps its run id
  // unchanged.
  other.run_id = "someone-else";
  ASSERT_TRUE(diag.record(other));
  EXPECT_EQ(before.size(), 1u);
  EXPECT_EQ(*diag.len(), 2u);
  EXPECT_EQ(diag.events()->back().run_id, "someone-else");
  EXPECT_EQ(*diag.serialize_json(),
            "[" + *e.serialize_canonical_json() + "," + *other.serialize_canonical_json() + "]");

  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // Four threads add 100 events each to the two already held, which gives the 402 checked
      // below. A lost update would make the count smaller.
      for (int j = 0; j < 100; ++j) ASSERT_TRUE(diag.record(fixed_event()));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*diag.len(), 402u);
}

TEST(LogAggregator, RingBufferAndFilters) {
  // With room for two entries, the third log call pushes out "first", and the rest are returned
  // oldest first.
  LogAggregator two(2);
  two.log(LogLevel::Info, "a", "first");
  two.log(LogLevel::Warn, "a", "second");
  two.log(LogLevel::Error, "b", "third", std::unordered_map<std::string, std::string>{{"k", "v"}},
          facade::SpanContext::root("op"));
  auto all = two.get_logs();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].message, "second");
  EXPECT_EQ(all[1].message, "third");
  EXPECT_TRUE(all[1].span_context);
  EXPECT_EQ(two.get_logs(LogLevel::Warn).size(), 1u);
  EXPECT_EQ(two.get_logs(std::nullopt, "b").size(), 1u);
  // The third filter is a lower bound on the timestamp, so one past the newest entry leaves
  // nothing.
  EXPECT_TRUE(two.get_logs(std::nullopt, std::nullopt, all[1].timestamp + 1).empty());

  // A capacity of zero behaves as one: the newest entry is still kept.
  LogAggregator zero(0);
  zero.log(LogLevel::Debug, "a", "x");
  zero.log(LogLevel::Debug, "a", "y");
  ASSERT_EQ(zero.get_logs().size(), 1u);
  EXPECT_EQ(zero.get_logs()[0].message, "y");

  // Level names are matched without regard to case, and "warning" is accepted for Warn. The
  // refusal quotes the name in lower case, so "Fatal" is reported as "fatal".
  EXPECT_EQ(*parse_log_level("WARNING"), LogLevel::Warn);
  EXPECT_EQ(*parse_log_level("Error"), LogLevel::Error);
  EXPECT_EQ(parse_log_level("Fatal").error(), R"(unknown log level: "fatal"; valid levels: debug, info, warn, error)");
}

TEST(TraceEvent, TimestampRefusalsNameOneOfTheFixedReasons) {
  // The last two cases are well formed but name no usable time. February has no 30th day, and
  // 23:59:59 at -00:01 is one minute later in UTC, which moves past the end of year 9999.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2026-01-01", "premature end of input"},
      {"2026-01-01T00:00:00", "premature end of input"},
      {"2026-01-01T00:00:00Zx", "trailing input"},
      {"2026-01-01X00:00:00Z", "input contains invalid characters"},
      {"2026-02-30T00:00:00Z", "input is out of range"},
      {"9999-12-31T23:59:59-00:01", "input is out of range"},
  };
  for (const auto& [text, reason] : cases) {
    TraceEventInit init{"agent.step", "r", "a"};
    init.timestamp = std::string(text);
    auto e = TraceEvent::build(std::move(init));
    ASSERT_FALSE(e) << text;
    EXPECT_EQ(e.error(), "invalid RFC 3339 timestamp: " + std::string(reason)) << text;
  }
}

TEST(TraceEvent, Utf8CharsetKeepsNonAsciiRaw) {
  TraceEvent e = TraceEvent::create(facade::TraceEventType::AgentStep, "r\xC3\xA9", "a");
  const std::string raw = *e.serialize_canonical_json(facade::JsonCharset::Utf8);
  EXPECT_NE(raw.find("\"run_id\":\"r\xC3\xA9\""), std::string::npos) << raw;
  EXPECT_NE(e.serialize_canonical_json()->find(R"("run_id":"r\u00e9")"), std::string::npos);
  AgentDiagnostics diag("a", "r");
  ASSERT_TRUE(diag.record(e));
  EXPECT_EQ(*diag.serialize_json(facade::JsonCharset::Utf8), "[" + raw + "]");
}

TEST(LogAggregator, CountsWhatItHolds) {
  LogAggregator logs(2);
  EXPECT_EQ(logs.len(), 0u);
  // Messages 0, 1 and 2 go into two places, so 0 is dropped and 1 becomes the oldest.
  for (int i = 0; i < 3; ++i) logs.log(LogLevel::Info, "a", std::to_string(i));
  EXPECT_EQ(logs.len(), 2u);
  EXPECT_EQ(logs.get_logs().front().message, "1");
}

// The direct writer and the canonical map agree byte for byte, set fields or not.
TEST(TraceEvent, DirectWriterMatchesTheCanonicalMap) {
  // Rebuilds the object text from the map, taking the map's own iteration order as the key order.
  // A length above 1 means that a member already follows the opening brace, so a comma is due.
  auto map_text = [](const TraceEvent& e) {
    std::string out = "{";
    for (const auto& [key, value] : e.to_canonical_map()) {
      if (out.size() > 1) out += ',';
      core::json::write_string(out, key);
      out += ':';
      core::json::write(out, value);
    }
    return out + "}";
  };
  // The bare event takes the null path for its optional fields, and the full one sets them, so
  // both paths are compared.
  TraceEvent bare = TraceEvent::create(facade::TraceEventType::Error, "r", "a");
  TraceEvent full = fixed_event();
  full.parent_event_id = "p";
  full.trace_id = "t";
  full.span_id = "s";
  full.tenant_id = "te";
  full.envelope_id = "en";
  full.tool_name = "tool\t\"x\"";
  full.llm_model = "m";
  // The largest unsigned 64-bit value would change if it passed through a signed integer or a
  // double on either path.
  full.prompt_tokens = 18446744073709551615ull;
  // A count that is set to zero must be written as 0, not as the null of an unset field.
  full.completion_tokens = 0;
  full.duration_ms = 0.5;
  full.status = facade::TraceEventStatus::Cancelled;
  full.payload_hash = "h";
  full.payload = core::json::parse(R"({"b":[1,2.5,null],"a":{"y":true,"x":"\u00e9"}})").value();
  for (const TraceEvent* e : {&bare, &full}) {
    std::string direct;
    facade::write_canonical(direct, *e);
    EXPECT_EQ(direct, map_text(*e));
  }
}

}  // namespace
}  // namespace verided::pellix::observability
