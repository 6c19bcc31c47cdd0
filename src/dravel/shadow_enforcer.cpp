/*
 * Runs two strict enforcers side by side on the same action and turns their disagreements into a
 * recommendation. The config is checked and both envelopes are compiled before an enforcer exists.
 * From then on evaluate appends a record per action to a bounded deque, and report derives its
 * rates and recommendation from what that deque still holds. The lifetime counters run beside it
 * and are untouched by eviction or clearing. The other functions turn configs, records and
 * recommendations into JSON or text.
 */
#include "dravel/shadow_enforcer.hpp"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "dravel/record_json.hpp"
#include "observability/diag.hpp"

namespace verided::dravel {

namespace shadow_ops {

constexpr std::uint64_t kRecordLimit = 1000000;

DravelError config_error(std::string detail) {
  return DravelError::text(DravelError::Kind::ConstraintViolation, std::move(detail));
}

std::string plain(double x) { return core::text_forms::float_display(x); }

bool unit_interval(double x) { return x >= 0.0 && x <= 1.0; }  // false for NaN

// The first failing rule is the one returned. Both thresholds must lie in [0, 1] before they are
// compared, which also keeps NaN out of the comparison. The defaults pass: 10000 is within the
// limit and 0.05 is below 0.20.
DravelResult<void> check_config(const ShadowConfig& c) {
  if (c.max_records == 0) return unexpected(config_error("max_records must be greater than zero"));
  if (c.max_records > kRecordLimit) {
    return unexpected(config_error(fmt::format("max_records ({}) exceeds limit ({})", c.max_records, kRecordLimit)));
  }
  if (!unit_interval(c.promote_threshold)) {
    return unexpected(
        config_error(fmt::format("promote_threshold ({}) must be between 0.0 and 1.0", plain(c.promote_threshold))));
  }
  if (!unit_interval(c.revert_threshold)) {
    return unexpected(
        config_error(fmt::format("revert_threshold ({}) must be between 0.0 and 1.0", plain(c.revert_threshold))));
  }
  // Equal thresholds are refused as well, because the Keep band lies between them: with both at
  // 0.10 only a rate of exactly 0.10 would give Keep.
  if (!(c.promote_threshold < c.revert_threshold)) {
    return unexpected(config_error(fmt::format("promote_threshold ({}) must be less than revert_threshold ({})",
                                               plain(c.promote_threshold), plain(c.revert_threshold))));
  }
  // Zero is accepted with a warning. The sample test in report compares an unsigned count with
  // this value, so at zero it can never hold a recommendation back.
  if (c.min_samples_for_recommend == 0) {
    observability::emit(observability::Level::Warn, "dravel::shadow",
                        "min_samples_for_recommend is 0: recommendations will be made from the first evaluation");
  }
  return {};
}

// An empty whole gives 0.0 rather than NaN; report relies on this when it has records but none of
// them diverge.
double ratio(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace shadow_ops

Json ShadowConfig::to_tree() const {
  return OrderedObject()
      .add("max_records", Json(max_records))
      .add("persist_records", Json(persist_records))
      .add("min_samples_for_recommend", Json(min_samples_for_recommend))
      .add_float("promote_threshold", promote_threshold)
      .add_float("revert_threshold", revert_threshold)
      .take();
}

// The threshold and limit rules are applied by check_config once the config reaches
// ShadowEnforcer::create.
DravelResult<ShadowConfig> ShadowConfig::read_file(const std::filesystem::path& path) {
  return read_json_record<ShadowConfig>(path);
}

DravelResult<void> ShadowConfig::write_file(const std::filesystem::path& path) const {
  return write_json_record(path, *this);
}

Json ShadowRecord::to_tree() const {
  return OrderedObject()
      .add_time("timestamp", timestamp)
      .add_text("action", action)
      .add_text("production_verdict", verdict_name(production_verdict))
      .add_text("candidate_verdict", verdict_name(candidate_verdict))
      .add("divergent", Json(divergent))
      .take();
}

DravelResult<void> write_shadow_records(const std::filesystem::path& path, const std::vector<ShadowRecord>& records) {
  Json::Array list;
  list.reserve(records.size());
  for (const ShadowRecord& r : records) list.push_back(r.to_tree());
  return atomic_write(path, pretty_text(Json(std::move(list))));
}

std::string_view recommendation_json_name(Recommendation r) {
  switch (r) {
    case Recommendation::Promote: return "promote";
    case Recommendation::Keep: return "keep";
    case Recommendation::Revert: return "revert";
  }
  // Reached only by a value outside the enumerators, which then reads as the neutral choice.
  return "keep";
}

std::string_view recommendation_text(Recommendation r) {
  switch (r) {
    case Recommendation::Promote: return "Promote";
    case Recommendation::Keep: return "Keep";
    case Recommendation::Revert: return "Revert";
  }
  return "Keep";
}

ShadowEnforcer::ShadowEnforcer(StrictEnforcer production, StrictEnforcer candidate, ShadowConfig config,
                               EnforcerClock clock)
    : production_(std::move(production)),
      candidate_(std::move(candidate)),
      config_(config),
      clock_(std::move(clock)) {}

// The config is judged before either envelope is compiled, and any failure returns without an
// object. Each strict enforcer gets its own copy of the clock. Plain new is used because the
// constructor is private, out of reach of std::make_unique; the pointer is needed because the
// mutex and atomics cannot be moved.
DravelResult<std::unique_ptr<ShadowEnforcer>> ShadowEnforcer::create(ConstraintEnvelope production,
                                                                     ConstraintEnvelope candidate, ShadowConfig config,
                                                                     EnforcerClock clock) {
  using namespace shadow_ops;
  if (auto checked = check_config(config); !checked) return unexpected(std::move(checked.error()));
  VERIDED_TRY(prod, StrictEnforcer::create(std::move(production), clock));
  VERIDED_TRY(cand, StrictEnforcer::create(std::move(candidate), clock));
  return std::unique_ptr<ShadowEnforcer>(new ShadowEnforcer(std::move(*prod), std::move(*cand), config, std::move(clock)));
}

// Both checks run whatever the first one says, because each enforcer keeps its own session cost
// and cooldown times: skipping the candidate would leave its session behind and skew later
// verdicts. The candidate's verdict goes only into the record.
Verdict ShadowEnforcer::evaluate(std::string_view action, const EnforcementContext& context) {
  const Verdict production = production_.check_detailed(action, context).verdict;
  const Verdict candidate = candidate_.check_detailed(action, context).verdict;
  ShadowRecord record{clock_(), std::string(action), production, candidate, production != candidate};
  // Counted before the record is pushed under the lock, so a report that sees a record in the
  // buffer also sees it in the lifetime count.
  lifetime_evaluations_.fetch_add(1, std::memory_order_relaxed);
  if (record.divergent) lifetime_divergences_.fetch_add(1, std::memory_order_relaxed);
  // Room is made before the push, so the buffer never exceeds max_records: with a limit of 3 and 3
  // records held, the oldest is dropped and the new one brings the size back to 3.
  std::unique_lock lock(buffer_mutex_);
  while (!buffer_.empty() && buffer_.size() >= config_.max_records) buffer_.pop_front();
  buffer_.push_back(std::move(record));
  return production;
}

ShadowReport ShadowEnforcer::report() const {
  using namespace shadow_ops;
  ShadowReport report;
  std::uint64_t looser = 0;
  std::uint64_t tighter = 0;
  {
    std::shared_lock lock(buffer_mutex_);
    report.total_evaluated = buffer_.size();
    for (const ShadowRecord& r : buffer_) {
      if (!r.divergent) continue;
      ++report.divergent_count;
      // The enum order of Verdict serves as the scale from permissive to strict, so reordering its
      // values would swap or scramble these two counts.
      if (r.candidate_verdict < r.production_verdict) ++looser;
      if (r.candidate_verdict > r.production_verdict) ++tighter;
    }
  }
  // These cover evaluations whose records have been evicted or cleared, so they can exceed the
  // buffer counts above.
  report.lifetime_evaluations = lifetime_evaluations_.load(std::memory_order_relaxed);
  report.lifetime_divergences = lifetime_divergences_.load(std::memory_order_relaxed);
  report.lifetime_divergence_rate = ratio(report.lifetime_divergences, report.lifetime_evaluations);
  // With no records held the defaults stand: zero rates, Keep and no note. Without this return a
  // zero rate would count as below the promote threshold.
  if (report.total_evaluated == 0) return report;
  report.divergence_rate = ratio(report.divergent_count, report.total_evaluated);
  report.false_positive_increase = ratio(looser, report.divergent_count);
  report.false_negative_decrease = ratio(tighter, report.divergent_count);
  // Both comparisons are strict, so a rate equal to a threshold stays at Keep. With the defaults,
  // 6 divergent records of 200 give 0.03 and Promote, 30 give 0.15 and Keep, and 50 give 0.25 and
  // Revert.
  Recommendation rule = Recommendation::Keep;
  if (report.divergence_rate < config_.promote_threshold) rule = Recommendation::Promote;
  if (report.divergence_rate > config_.revert_threshold) rule = Recommendation::Revert;
  // A candidate that would have let through anything production stopped is never promoted
  // on a low rate alone.
  if (rule == Recommendation::Promote && looser > 0) rule = Recommendation::Keep;
  // Too few samples turn either outcome into Keep, and the note preserves what the rate suggested.
  // With 1 stricter divergence in 50 records and the default minimum of 100, the 2.0% rate
  // suggests Promote but Keep is reported. A rule that is already Keep gets no note.
  if (report.total_evaluated < config_.min_samples_for_recommend && rule != Recommendation::Keep) {
    report.recommendation_note =
        fmt::format("Raw rate ({:.1f}%) would suggest {}, but suppressed to Keep (need {} samples, have {})",
                    report.divergence_rate * 100.0, recommendation_text(rule), config_.min_samples_for_recommend,
                    report.total_evaluated);
    rule = Recommendation::Keep;
  }
  report.recommendation = rule;
  return report;
}

// Returns a copy, oldest first, so the caller can write it out without holding the lock.
std::vector<ShadowRecord> ShadowEnforcer::records() const {
  std::shared_lock lock(buffer_mutex_);
  return {buffer_.begin(), buffer_.end()};
}

// Empties only the buffer; the lifetime counters go on from where they were.
void ShadowEnforcer::clear_records() {
  std::unique_lock lock(buffer_mutex_);
  buffer_.clear();
}

}  // namespace verided::dravel
