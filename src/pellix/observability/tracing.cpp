/*
 * Keeps the spans of traces in memory, one shared list per trace id. Starting a span first builds
 * its context, then appends a record under the context's trace id. The returned context is a plain
 * value whose trace id and span id are the caller's handle: later attribute and end calls use them
 * to find the record through with_span. Reading a trace copies its list under the same mutex that
 * guards those changes.
 */
#include "pellix/observability/tracing.hpp"

#include <chrono>
#include <random>

#include <fmt/format.h>

namespace verided::pellix::observability {

namespace {

std::uint64_t random_id_word() {
  // One engine per thread, seeded on that thread's first draw, so concurrent span starts share no
  // generator state and need no lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uint64_t v = 0;
  while (v == 0) v = engine();  // an all-zero id means "no span" to trace propagation
  return v;
}

std::string new_span_id() { return fmt::format("{:016x}", random_id_word()); }
std::string new_trace_id() {
  return fmt::format("{:016x}{:016x}", random_id_word(), random_id_word());
}

std::uint64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
  // time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

SpanContext SpanContext::root() { return SpanContext{new_trace_id(), new_span_id(), std::nullopt}; }

SpanContext SpanContext::child(const SpanContext& parent) {
  return SpanContext{parent.trace_id, new_span_id(), parent.span_id};
}

void TracingManager::append(const std::string& trace_id, SpanRecord record) {
  traces_.upsert(trace_id, [&](std::shared_ptr<SpanList>& list) {
    if (!list) list = std::make_shared<SpanList>();
    // The list needs its own mutex because with_span changes records while holding just read
    // access to the map entry.
    std::lock_guard list_lock(list->mu);
    list->spans.push_back(std::move(record));
  });
}

// Scans the list linearly and stops at the first matching span. `f` runs with the list's mutex
// held, so it must not call back into the manager for the same trace: the mutex is not recursive.
template <class F>
void TracingManager::with_span(const std::string& trace_id, const std::string& span_id, F&& f) {
  traces_.read(trace_id, [&](const std::shared_ptr<SpanList>* list) {
    if (list == nullptr || !*list) return;
    std::lock_guard lock((*list)->mu);
    for (auto& record : (*list)->spans) {
      if (record.span_id == span_id) {
        f(record);
        return;
      }
    }
  });
}

SpanContext TracingManager::start_span(std::string name, const std::optional<SpanContext>& parent) {
  // A child keeps its parent's trace id, so append puts it in the parent's list; the parent's own
  // record is not looked up.
  SpanContext context = parent ? SpanContext::child(*parent) : SpanContext::root();
  append(context.trace_id, SpanRecord{context.span_id, std::move(name), context.parent_span_id, now_ms(),
                                      std::nullopt, {}});
  return context;
}

facade::SpanContext TracingManager::start_named_span(std::string name,
                                                     const std::optional<facade::SpanContext>& parent) {
  facade::SpanContext context = parent ? parent->child(std::move(name)) : facade::SpanContext::root(std::move(name));
  const std::uint64_t start = now_ms();
  // Copies the name, because the returned context still carries it.
  append(context.trace_id, SpanRecord{context.span_id, context.name, context.parent_span_id, start, std::nullopt, {}});
  return context;
}

void TracingManager::add_span_attribute(const SpanContext& span, std::string key, std::string value) {
  with_span(span.trace_id, span.span_id,
            [&](SpanRecord& record) { record.attributes.insert_or_assign(std::move(key), std::move(value)); });
}

void TracingManager::add_span_attribute(const facade::SpanContext& span, std::string key, std::string value) {
  with_span(span.trace_id, span.span_id,
            [&](SpanRecord& record) { record.attributes.insert_or_assign(std::move(key), std::move(value)); });
}

void TracingManager::end_span(const SpanContext& span) {
  // Read before the locks are taken, so waiting for them does not lengthen the span.
  const std::uint64_t now = now_ms();
  with_span(span.trace_id, span.span_id, [&](SpanRecord& record) { record.end_time = now; });
}

void TracingManager::end_span(const facade::SpanContext& span) {
  const std::uint64_t now = now_ms();
  with_span(span.trace_id, span.span_id, [&](SpanRecord& record) { record.end_time = now; });
}

std::optional<Trace> TracingManager::get_trace(const std::string& trace_id) const {
  return traces_.read(trace_id, [&](const std::shared_ptr<SpanList>* list) -> std::optional<Trace> {
    if (list == nullptr || !*list) return std::nullopt;
    std::lock_guard lock((*list)->mu);
    return Trace{trace_id, (*list)->spans};
  });
}

}  // namespace verided::pellix::observability
