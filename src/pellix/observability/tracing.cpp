#include "pellix/observability/tracing.hpp"

#include <chrono>
#include <random>

#include <fmt/format.h>

namespace verided::pellix::observability {

namespace {

std::uint64_t random_id_word() {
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
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

SpanContext SpanContext::root() { return SpanContext{new_trace_id(), new_span_id(), std::nullopt}; }

SpanContext SpanContext::child(const SpanContext& parent) {
  return SpanContext{parent.trace_id, new_span_id(), parent.span_id};
}

SpanContext TracingManager::start_span(std::string name, const std::optional<SpanContext>& parent) {
  SpanContext context = parent ? SpanContext::child(*parent) : SpanContext::root();
  SpanRecord record{context.span_id, std::move(name), context.parent_span_id,
                    now_ms(),        std::nullopt,    {}};
  std::unique_lock map_lock(mu_);
  auto& list = traces_[context.trace_id];
  if (!list) list = std::make_shared<SpanList>();
  std::lock_guard list_lock(list->mu);
  list->spans.push_back(std::move(record));
  return context;
}

std::shared_ptr<TracingManager::SpanList> TracingManager::find(const std::string& trace_id) const {
  std::shared_lock lock(mu_);
  auto it = traces_.find(trace_id);
  return it == traces_.end() ? nullptr : it->second;
}

void TracingManager::add_span_attribute(const SpanContext& span, std::string key,
                                        std::string value) {
  auto list = find(span.trace_id);
  if (!list) return;
  std::lock_guard lock(list->mu);
  for (auto& record : list->spans) {
    if (record.span_id == span.span_id) {
      record.attributes.insert_or_assign(std::move(key), std::move(value));
      return;
    }
  }
}

void TracingManager::end_span(const SpanContext& span) {
  auto list = find(span.trace_id);
  if (!list) return;
  const std::uint64_t now = now_ms();
  std::lock_guard lock(list->mu);
  for (auto& record : list->spans) {
    if (record.span_id == span.span_id) {
      record.end_time = now;
      return;
    }
  }
}

std::optional<Trace> TracingManager::get_trace(const std::string& trace_id) const {
  auto list = find(trace_id);
  if (!list) return std::nullopt;
  std::lock_guard lock(list->mu);
  return Trace{trace_id, list->spans};
}

}  // namespace verided::pellix::observability
