// Tracing spans: the process's one span facility. A span is a named, timed operation with
// attributes and a parent; tracers are handed out by the global tracer provider, named by
// their instrumentation scope. Until an application installs a provider the global one is
// a no-op whose spans record nothing and cost one atomic load to start.
//
// The current span context is kept per thread: `ScopedSpanContext` makes a context current
// for its lifetime, and `current_span_context` reads it (an invalid context when none is).
// `InMemorySpanRecorder` is a provider that keeps every ended span, for tests.
//
// Thread safety: the provider may be installed and replaced from any thread; a tracer and
// its spans may be used from any thread, one span by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace verided::observability {

// A span's identity: a 128-bit trace id and a 64-bit span id (both zero: no span).
struct SpanContext {
  std::uint64_t trace_hi = 0;
  std::uint64_t trace_lo = 0;
  std::uint64_t span_id = 0;

  bool valid() const { return span_id != 0; }
  friend bool operator==(const SpanContext&, const SpanContext&) = default;
};

using AttributeValue = std::variant<std::string, std::int64_t, double, bool>;

struct SpanAttribute {
  std::string key;
  AttributeValue value;
};

using SpanClock = std::chrono::system_clock;

// One ended span, as a recorder keeps it.
struct SpanData {
  std::string name;
  std::string scope;  // the tracer's instrumentation scope
  SpanContext context;
  SpanContext parent;  // invalid for a root span
  std::vector<SpanAttribute> attributes;
  SpanClock::time_point start;
  SpanClock::time_point end;

  // The attribute's value, or nullptr.
  const AttributeValue* attribute(std::string_view key) const;
};

// Receives every span its tracers end.
class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  virtual void on_end(SpanData span) = 0;
};

// A started span. Ending it hands it to the tracer's processor (nothing for a no-op span);
// a span not ended explicitly ends when destroyed.
class Span {
 public:
  Span() = default;  // a no-op span
  Span(std::shared_ptr<SpanProcessor> processor, SpanData data);
  ~Span();
  Span(Span&&) noexcept = default;
  Span& operator=(Span&&) noexcept;
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  bool recording() const { return processor_ != nullptr; }
  SpanContext context() const { return data_.context; }
  void set_attribute(std::string key, AttributeValue value);
  // Ends the span at `end` (once; later calls do nothing).
  void end(SpanClock::time_point end = SpanClock::now());

 private:
  std::shared_ptr<SpanProcessor> processor_;
  SpanData data_;
};

class Tracer {
 public:
  // A no-op tracer.
  Tracer() = default;
  Tracer(std::string scope, std::shared_ptr<SpanProcessor> processor)
      : scope_(std::move(scope)), processor_(std::move(processor)) {}

  const std::string& scope() const { return scope_; }
  // Starts a span now, as a child of `parent` (a new trace when it is invalid).
  Span start_span(std::string name, std::vector<SpanAttribute> attributes, SpanContext parent) const;

 private:
  std::string scope_;
  std::shared_ptr<SpanProcessor> processor_;
};

class TracerProvider {
 public:
  virtual ~TracerProvider() = default;
  virtual Tracer tracer(std::string_view scope) = 0;
};

// Installs the global provider (nullptr restores the no-op one).
void set_tracer_provider(std::shared_ptr<TracerProvider> provider);
// The global provider's tracer for the scope; a no-op tracer when none is installed.
Tracer global_tracer(std::string_view scope);

// The context of the span current on this thread, invalid when none is.
SpanContext current_span_context();

// Makes a span context current on this thread until destroyed, then restores the one before.
class ScopedSpanContext {
 public:
  explicit ScopedSpanContext(SpanContext context);
  ~ScopedSpanContext();
  ScopedSpanContext(const ScopedSpanContext&) = delete;
  ScopedSpanContext& operator=(const ScopedSpanContext&) = delete;

 private:
  SpanContext previous_;
};

// A provider that keeps every ended span in memory; for tests. `install` makes a new one the
// global provider and `uninstall` restores the no-op provider.
class InMemorySpanRecorder final : public TracerProvider,
                                   public SpanProcessor,
                                   public std::enable_shared_from_this<InMemorySpanRecorder> {
 public:
  static std::shared_ptr<InMemorySpanRecorder> install();
  void uninstall();

  Tracer tracer(std::string_view scope) override;
  void on_end(SpanData span) override;

  std::vector<SpanData> spans() const;
  // The ended spans of the given name.
  std::vector<SpanData> spans_named(std::string_view name) const;
  void clear();

 private:
  InMemorySpanRecorder() = default;
  mutable std::mutex mu_;
  std::vector<SpanData> spans_;
};

}  // namespace verided::observability
