/*
 * Creates spans, hands finished ones to a processor, and keeps the process-wide provider and each
 * thread's current context. A caller gets a Tracer from global_tracer, and start_span gives the
 * Span a shared reference to the tracer's processor. That reference also marks the span as live:
 * ending or moving from a span clears it. The parent is passed explicitly, so the current context
 * affects a new span only if the caller passes it in.
 */
#include "observability/tracer.hpp"

#include <atomic>
#include <random>

namespace verided::observability {

namespace {

// The installed provider; read on every span start, so it is swapped atomically.
std::shared_ptr<TracerProvider>& provider_slot() {
  // Accessed only with g_provider_mu held.
  static std::shared_ptr<TracerProvider> slot;
  return slot;
}
// Lets global_tracer return without the mutex while no provider is installed. It changes together
// with the slot, under g_provider_mu.
std::atomic<bool> g_installed{false};
std::mutex g_provider_mu;

thread_local SpanContext t_current;

// Zero is redrawn because a span id of 0 means no span. One engine per thread avoids locking.
std::uint64_t random_nonzero() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uint64_t v = 0;
  while (v == 0) v = engine();
  return v;
}

}  // namespace

const AttributeValue* SpanData::attribute(std::string_view key) const {
  for (const auto& a : attributes)
    if (a.key == key) return &a.value;
  return nullptr;
}

Span::Span(std::shared_ptr<SpanProcessor> processor, SpanData data)
    : processor_(std::move(processor)), data_(std::move(data)) {}

Span::~Span() { end(); }

Span& Span::operator=(Span&& other) noexcept {
  if (this != &other) {
    // Delivers the span being overwritten; without this it would be lost when its processor is
    // replaced.
    end();
    processor_ = std::move(other.processor_);
    data_ = std::move(other.data_);
  }
  return *this;
}

// Replaces the value of an existing key, otherwise appends. After the span has ended this does
// nothing.
void Span::set_attribute(std::string key, AttributeValue value) {
  if (!processor_) return;
  for (auto& a : data_.attributes)
    if (a.key == key) {
      a.value = std::move(value);
      return;
    }
  data_.attributes.push_back({std::move(key), std::move(value)});
}

void Span::end(SpanClock::time_point end) {
  if (!processor_) return;
  // Clearing the member before the call makes any later end, including the destructor's, a no-op,
  // while the local keeps the processor alive during on_end.
  auto processor = std::move(processor_);
  processor_ = nullptr;
  data_.end = end;
  processor->on_end(std::move(data_));
}

Span Tracer::start_span(std::string name, std::vector<SpanAttribute> attributes, SpanContext parent) const {
  if (!processor_) return Span();
  SpanData data;
  data.name = std::move(name);
  data.scope = scope_;
  data.parent = parent;
  // A child of trace (7, 9) and span 5 keeps trace (7, 9) and gets a new span id; without a valid
  // parent the trace id is new too.
  if (parent.valid()) {
    data.context.trace_hi = parent.trace_hi;
    data.context.trace_lo = parent.trace_lo;
  } else {
    data.context.trace_hi = random_nonzero();
    data.context.trace_lo = random_nonzero();
  }
  data.context.span_id = random_nonzero();
  data.attributes = std::move(attributes);
  data.start = SpanClock::now();
  return Span(processor_, std::move(data));
}

void set_tracer_provider(std::shared_ptr<TracerProvider> provider) {
  std::lock_guard lock(g_provider_mu);
  g_installed.store(provider != nullptr, std::memory_order_release);
  provider_slot() = std::move(provider);
}

Tracer global_tracer(std::string_view scope) {
  if (!g_installed.load(std::memory_order_acquire)) return Tracer();
  std::shared_ptr<TracerProvider> provider;
  {
    std::lock_guard lock(g_provider_mu);
    provider = provider_slot();
  }
  // Checked again because the provider may have been removed after the flag was read. The call
  // runs outside the lock, with the local reference keeping the provider alive.
  return provider ? provider->tracer(scope) : Tracer();
}

SpanContext current_span_context() { return t_current; }

// Scopes must be destroyed on the thread that made them, in reverse order, or the wrong context is
// restored.
ScopedSpanContext::ScopedSpanContext(SpanContext context) : previous_(t_current) { t_current = context; }
ScopedSpanContext::~ScopedSpanContext() { t_current = previous_; }

std::shared_ptr<InMemorySpanRecorder> InMemorySpanRecorder::install() {
  std::shared_ptr<InMemorySpanRecorder> recorder(new InMemorySpanRecorder());
  set_tracer_provider(recorder);
  return recorder;
}

void InMemorySpanRecorder::uninstall() {
  std::lock_guard lock(g_provider_mu);
  // If another provider has been installed since, it stays in place.
  if (provider_slot().get() != this) return;
  g_installed.store(false, std::memory_order_release);
  provider_slot() = nullptr;
}

// The tracer shares ownership of the recorder, so spans still open after uninstall are recorded
// when they end.
Tracer InMemorySpanRecorder::tracer(std::string_view scope) { return Tracer(std::string(scope), shared_from_this()); }

void InMemorySpanRecorder::on_end(SpanData span) {
  std::lock_guard lock(mu_);
  spans_.push_back(std::move(span));
}

std::vector<SpanData> InMemorySpanRecorder::spans() const {
  std::lock_guard lock(mu_);
  return spans_;
}

std::vector<SpanData> InMemorySpanRecorder::spans_named(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<SpanData> out;
  for (const auto& s : spans_)
    if (s.name == name) out.push_back(s);
  return out;
}

void InMemorySpanRecorder::clear() {
  std::lock_guard lock(mu_);
  spans_.clear();
}

}  // namespace verided::observability
