// In-process traces of agent execution: TracingManager keeps hierarchical spans (name,
// start and end times in milliseconds since the Unix epoch, text attributes) grouped by
// trace id, so that a whole trace can be read back. Span identities are SpanContexts: a
// trace id (32 lower-case hex digits), a span id (16) and the parent's span id.
//
// Spans may also be named by the trace events' SpanContext (UUID identifiers and a span
// name), for callers that correlate spans with log entries and trace events.
//
// Thread safety: any operation from any thread. The trace map is divided into parts by key
// hash, each behind a reader-writer lock, and each trace's span list behind a lock of its
// own, always taken in that order.
// Traces are never removed; they live as long as the manager.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/sharded_map.hpp"
#include "pellix/observability/facade.hpp"

namespace verided::pellix::observability {

struct SpanContext {
  std::string trace_id;
  std::string span_id;
  std::optional<std::string> parent_span_id;

  // A fresh trace id and span id, no parent.
  static SpanContext root();
  // The parent's trace id, a fresh span id, and the parent's span id as parent.
  static SpanContext child(const SpanContext& parent);

  friend bool operator==(const SpanContext&, const SpanContext&) = default;
};

struct SpanRecord {
  std::string span_id;
  std::string name;
  std::optional<std::string> parent_span_id;
  std::uint64_t start_time = 0;  // ms since the Unix epoch; earlier times are 0
  std::optional<std::uint64_t> end_time;
  std::map<std::string, std::string> attributes;

  friend bool operator==(const SpanRecord&, const SpanRecord&) = default;
};

struct Trace {
  std::string trace_id;
  std::vector<SpanRecord> spans;  // in start order
};

class TracingManager {
 public:
  TracingManager() = default;

  // Starts a span now: a child of `parent`, or the root of a new trace. Its record joins
  // the trace's list, which is made on first use.
  SpanContext start_span(std::string name, const std::optional<SpanContext>& parent = std::nullopt);
  // Sets the attribute on the span (replacing an earlier value of the key); nothing when
  // the trace or the span is unknown here.
  void add_span_attribute(const SpanContext& span, std::string key, std::string value);
  // Sets the span's end time to now (a later call moves it again); nothing when unknown.
  void end_span(const SpanContext& span);
  // Copies of the trace's spans; none when no span was ever started in it.
  std::optional<Trace> get_trace(const std::string& trace_id) const;

  // The same operations for spans named by a trace-event SpanContext: the new context is
  // the parent's child, else a new root, and carries the span's name.
  facade::SpanContext start_named_span(std::string name, const std::optional<facade::SpanContext>& parent);
  void add_span_attribute(const facade::SpanContext& span, std::string key, std::string value);
  void end_span(const facade::SpanContext& span);

 private:
  struct SpanList {
    std::mutex mu;
    std::vector<SpanRecord> spans;
  };
  void append(const std::string& trace_id, SpanRecord record);
  // Runs `f(SpanRecord&)` on the span under its trace's lock, with read access to the map
  // entry; nothing when the trace or the span is unknown.
  template <class F>
  void with_span(const std::string& trace_id, const std::string& span_id, F&& f);

  core::ShardedMap<std::shared_ptr<SpanList>> traces_;
};

}  // namespace verided::pellix::observability
