/*
 * Checks that spans are inert without a provider and are recorded with parent, trace and
 * attributes once one is installed. The provider and the current context outlive a single call, so
 * the test undoes both and confirms that later spans record nothing.
 */
#include "observability/tracer.hpp"

#include <gtest/gtest.h>

namespace verided::observability {
namespace {

TEST(Tracer, NoProviderRecordsNothing) {
  Tracer tracer = global_tracer("scope");
  Span span = tracer.start_span("s", {{"k", std::int64_t{1}}}, SpanContext{});
  EXPECT_FALSE(span.recording());
  EXPECT_FALSE(span.context().valid());
}

TEST(Tracer, RecorderKeepsEndedSpansWithParentAndAttributes) {
  auto recorder = InMemorySpanRecorder::install();
  {
    Span root = global_tracer("scope").start_span("root", {}, current_span_context());
    // Makes the root the current context, which the child then picks up as its parent. Being
    // declared after the root, it is destroyed first, so the context is restored before the root
    // ends.
    ScopedSpanContext current(root.context());
    Span child = global_tracer("scope").start_span("child", {{"n", std::int64_t{3}}, {"t", std::string("x")}},
                                                   current_span_context());
    child.set_attribute("n", std::int64_t{4});
    child.end();
    child.end();  // once only
  }  // the root ends when destroyed
  EXPECT_FALSE(current_span_context().valid());
  recorder->uninstall();
  auto spans = recorder->spans();
  ASSERT_EQ(spans.size(), 2u);
  // Spans are listed in the order they ended, so the child comes first.
  EXPECT_EQ(spans[0].name, "child");
  EXPECT_EQ(spans[0].parent, spans[1].context);
  EXPECT_EQ(spans[0].context.trace_lo, spans[1].context.trace_lo);
  EXPECT_FALSE(spans[1].parent.valid());
  EXPECT_EQ(std::get<std::int64_t>(*spans[0].attribute("n")), 4);
  EXPECT_EQ(spans[0].scope, "scope");
  EXPECT_FALSE(global_tracer("scope").start_span("after", {}, {}).recording());
}

}  // namespace
}  // namespace verided::observability
