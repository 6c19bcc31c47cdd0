/*
 * Checks how the tracing manager records spans and groups them into traces. Starting a span
 * returns a context, and that context is what later calls use to find the span again for
 * attributes, for ending it and for parenting children; get_trace then shows what was stored. The
 * tests cover both ways of starting a span, which differ in their id format, and contexts the
 * manager did not issue. One test has threads add to a single trace at the same time.
 */
#include "pellix/observability/tracing.hpp"

#include <chrono>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace verided::pellix::observability {
namespace {

// An empty string passes, so the length has to be checked separately, as the caller does.
bool is_lower_hex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(TracingManagerTest, RootAndChildShareTheTrace) {
  TracingManager tracing;
  // Read before the first span starts, in milliseconds since the Unix epoch, so that it is a lower
  // bound for the root's start_time.
  const auto before =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  const SpanContext root = tracing.start_span("agent.run");
  const SpanContext child = tracing.start_span("tool.call", root);
  // The ids are 16 and 8 bytes written as hex, which gives 32 and 16 characters.
  EXPECT_EQ(root.trace_id.size(), 32u);
  EXPECT_EQ(root.span_id.size(), 16u);
  EXPECT_TRUE(is_lower_hex(root.trace_id) && is_lower_hex(root.span_id));
  EXPECT_FALSE(root.parent_span_id);
  EXPECT_EQ(child.trace_id, root.trace_id);
  EXPECT_NE(child.span_id, root.span_id);
  EXPECT_EQ(child.parent_span_id, root.span_id);

  tracing.add_span_attribute(child, "agent", "first");
  // Setting the same key again replaces the value, so a single "agent" entry is expected below.
  tracing.add_span_attribute(child, "agent", "second");
  tracing.end_span(child);
  // Spans are listed in the order they were started, root first. Ending the child leaves the root
  // open.
  auto trace = tracing.get_trace(root.trace_id);
  ASSERT_TRUE(trace);
  ASSERT_EQ(trace->spans.size(), 2u);
  EXPECT_EQ(trace->spans[0].name, "agent.run");
  EXPECT_FALSE(trace->spans[0].end_time);
  EXPECT_GE(trace->spans[0].start_time, before);
  const auto& c = trace->spans[1];
  EXPECT_EQ(c.parent_span_id, root.span_id);
  EXPECT_EQ(c.attributes, (std::map<std::string, std::string>{{"agent", "second"}}));
  ASSERT_TRUE(c.end_time);
  EXPECT_GE(*c.end_time, c.start_time);
}

TEST(TracingManagerTest, UnknownTracesAndSpansChangeNothing) {
  TracingManager tracing;
  EXPECT_FALSE(tracing.get_trace("0123456789abcdef0123456789abcdef"));
  const SpanContext root = tracing.start_span("only");
  auto one = tracing.get_trace(root.trace_id);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->spans.size(), 1u);
  EXPECT_FALSE(one->spans[0].end_time);

  // A second manager supplies a context that is well formed but unknown to the first. Ending it or
  // adding an attribute must neither fail nor create a trace.
  TracingManager other;
  const SpanContext foreign = other.start_span("elsewhere");
  tracing.end_span(foreign);
  tracing.add_span_attribute(foreign, "k", "v");
  EXPECT_FALSE(tracing.get_trace(foreign.trace_id));
  // A span id this trace does not hold.
  tracing.end_span(SpanContext{root.trace_id, foreign.span_id, std::nullopt});
  // The trace was known but the span id was not, so the root must not be ended in its place.
  EXPECT_FALSE(tracing.get_trace(root.trace_id)->spans[0].end_time);
}

TEST(TracingManagerTest, ConcurrentSpansOfOneTraceAreAllKept) {
  TracingManager tracing;
  const SpanContext root = tracing.start_span("root");
  constexpr int kThreads = 8;
  constexpr int kSpans = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kSpans; ++i) {
        // The threads share one manager and one root, and each ends just the spans it started
        // itself.
        auto span = tracing.start_span("work", root);
        tracing.add_span_attribute(span, "i", std::to_string(i));
        tracing.end_span(span);
      }
    });
  }
  for (auto& t : threads) t.join();
  auto trace = tracing.get_trace(root.trace_id);
  ASSERT_TRUE(trace);
  // One root and 8 times 100 children make 801 spans. A smaller number would mean that concurrent
  // starts overwrote one another.
  EXPECT_EQ(trace->spans.size(), static_cast<std::size_t>(1 + kThreads * kSpans));
  std::set<std::string> ids;
  for (const auto& s : trace->spans) ids.insert(s.span_id);
  // The set drops repeated ids, so equal sizes prove that no two spans share one.
  EXPECT_EQ(ids.size(), trace->spans.size());
}

TEST(TracingManagerTest, NamedSpansCarryTheirNameAndUuidIdentities) {
  TracingManager tracing;
  const facade::SpanContext root = tracing.start_named_span("request", std::nullopt);
  // Named spans use the hyphenated UUID form of 36 characters, unlike the 32 hex digits of
  // start_span. Nothing should therefore rely on a single id length.
  EXPECT_EQ(root.trace_id.size(), 36u);
  EXPECT_EQ(root.name, "request");
  const facade::SpanContext child = tracing.start_named_span("step", root);
  EXPECT_EQ(child.trace_id, root.trace_id);
  EXPECT_EQ(child.parent_span_id, root.span_id);
  // Attributes and ending work on named spans through the same calls as on the others.
  tracing.add_span_attribute(child, "k", "v");
  tracing.end_span(child);
  auto trace = tracing.get_trace(root.trace_id);
  ASSERT_TRUE(trace);
  ASSERT_EQ(trace->spans.size(), 2u);
  EXPECT_EQ(trace->spans[1].name, "step");
  EXPECT_EQ(trace->spans[1].attributes.at("k"), "v");
  EXPECT_TRUE(trace->spans[1].end_time);
  EXPECT_FALSE(trace->spans[0].end_time);
  // A parent this manager never started still places the child in its trace.
  const facade::SpanContext stranger = facade::SpanContext::root("elsewhere");
  // Ending a span of an unknown trace leaves no trace behind. That matters for the next step,
  // where the first span to be stored under this id is the adopted child.
  tracing.end_span(stranger);
  EXPECT_FALSE(tracing.get_trace(stranger.trace_id));
  tracing.start_named_span("adopted", stranger);
  // Index 0 is the child itself: the parent was never started here, so it is not stored, but the
  // link to it is kept.
  EXPECT_EQ(tracing.get_trace(stranger.trace_id)->spans.at(0).parent_span_id, stranger.span_id);
}

}  // namespace
}  // namespace verided::pellix::observability
