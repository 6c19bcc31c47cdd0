/*
 * Routes diagnostic events from any thread to a process-wide list of sinks. Adding or removing a
 * sink replaces the list and recomputes the most verbose level wanted, which `enabled` and `emit`
 * read without a lock to drop unwanted events early. An event that passes is offered to each sink
 * in a snapshot of the list, filtered again by that sink's own level. One sink here prints lines
 * and the other stores copies for later inspection.
 */
#include "observability/diag.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <fmt/format.h>

namespace verided::observability {

namespace {

struct Registry {
  std::mutex mu;
  // Copy-on-write: emit takes a snapshot under the lock and calls sinks outside it,
  // so a sink may itself emit or (un)install without deadlocking.
  std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> sinks =
      std::make_shared<const std::vector<std::shared_ptr<Sink>>>();
  // Zero lies below Level::Error (1), so with no sinks no level is enabled.
  std::atomic<int> max_level{0};

  void refresh_locked() {
    int max = 0;
    // Runs under `mu`, so a sink's max_level() must not add or remove sinks or refresh levels: the
    // mutex is not recursive.
    for (const auto& s : *sinks) max = std::max(max, static_cast<int>(s->max_level()));
    max_level.store(max, std::memory_order_release);
  }
};

Registry& registry() {
  // Never destroyed: events may be emitted from threads that outlive static teardown.
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  // Reached only by a value cast from outside the enumeration.
  return "UNKNOWN";
}

// With repeated names the first field wins. The pointer refers into this event and lasts only
// while `fields` is unchanged.
const std::string* Event::field(std::string_view name) const {
  for (const auto& f : fields)
    if (f.name == name) return &f.value;
  return nullptr;
}

void add_sink(std::shared_ptr<Sink> sink) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // The list is copied and then swapped, since an emit on another thread may still be walking the
  // old one. A sink added twice is listed twice and gets each event twice.
  auto next = std::make_shared<std::vector<std::shared_ptr<Sink>>>(*r.sinks);
  next->push_back(std::move(sink));
  r.sinks = std::move(next);
  r.refresh_locked();
}

// An emit that took its snapshot earlier can still call the sink after this returns; the
// snapshot's reference keeps the sink alive until then.
void remove_sink(const Sink* sink) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto next = std::make_shared<std::vector<std::shared_ptr<Sink>>>(*r.sinks);
  std::erase_if(*next, [&](const auto& s) { return s.get() == sink; });
  r.sinks = std::move(next);
  r.refresh_locked();
}

void refresh_levels() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.refresh_locked();
}

bool enabled(Level level) {
  return static_cast<int>(level) <= registry().max_level.load(std::memory_order_acquire);
}

void emit(Event event) {
  auto& r = registry();
  if (static_cast<int>(event.level) > r.max_level.load(std::memory_order_acquire)) return;
  std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> snapshot;
  {
    std::lock_guard lock(r.mu);
    snapshot = r.sinks;
  }
  // The shared maximum is only a first filter: with sinks at Warn and Debug, an Info event gets
  // past it but must skip the Warn sink.
  for (const auto& s : *snapshot)
    if (event.level <= s->max_level()) s->record(event);
}

void StderrSink::record(const Event& event) {
  std::string line = fmt::format("{} {}: {}", level_name(event.level), event.target, event.message);
  for (const auto& f : event.fields) line += fmt::format(" {}={}", f.name, f.value);
  line += '\n';
  // The line goes out in one call, so lines from several threads do not mix within the process.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The constructor is private, so make_shared cannot be used. The sink list and the caller then
// share ownership.
std::shared_ptr<CaptureSink> CaptureSink::install(Level max) {
  std::shared_ptr<CaptureSink> sink(new CaptureSink(max));
  add_sink(sink);
  return sink;
}

void CaptureSink::record(const Event& event) {
  std::lock_guard lock(mu_);
  events_.push_back(event);
}

std::vector<Event> CaptureSink::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<Event> CaptureSink::events_for(std::string_view target) const {
  std::lock_guard lock(mu_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.target == target) out.push_back(e);
  return out;
}

void CaptureSink::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

// Events already captured stay readable through the caller's pointer.
void CaptureSink::uninstall() { remove_sink(this); }

}  // namespace verided::observability
