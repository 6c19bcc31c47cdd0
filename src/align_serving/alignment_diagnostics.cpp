/*
 * Follows one alignment run and judges its health. Steps and pair readings enter RunState under
 * mu_, and each accepted one is then sent as a trace event to log_ after the lock is released.
 * detect_reward_hacking scans the kept steps for sudden reward gains with high KL and stores what
 * it finds. record_complete or record_error ends the run once; from then on new records and scans
 * are refused, while reports and exports still work. report copies the state under one lock and
 * lets the summarize functions judge the copy.
 */
#include "align_serving/alignment_diagnostics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/json/writer.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "observability/diag.hpp"

namespace verided::align_serving {

namespace {

namespace facade = ::verided::pellix::observability::facade;
using ::verided::core::json::Json;

// Stands for "no finite value to average", which a mean of 0 could not tell apart from a real
// result.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Below this the reward deviation would blow every difference up into a spike.
constexpr double kMinRewardStd = 1e-9;
// Least KL limit of the reward-hacking scan. Without it, a run whose median KL is near 0 would
// have trifling KL values pass as high.
constexpr double kKlLimitFloor = 0.05;
constexpr double kKlLimitFactor = 1.5;

// Payload numbers: a non-finite float has no JSON form and is carried as null.
Json align_float(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Callers here list the members in ascending key order; a new member belongs in its sorted place.
Json align_object(std::vector<Json::Member> members) {
  return Json(Json::Object::from_members(std::move(members)));
}

// A number with a fixed count of decimals for the report texts; NaN as "NaN".
std::string align_fixed(double value, int decimals) {
  // fmt writes a NaN in lower case, so this spelling has to be set by hand.
  if (std::isnan(value)) return "NaN";
  return fmt::format("{:.{}f}", value, decimals);
}

// No values give NaN, which callers either print as "NaN" or catch with isfinite.
double align_mean(const std::vector<double>& values) {
  if (values.empty()) return kNaN;
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// Collects the finite field values of records[from, to); `to` must not exceed the record count.
// Non-finite values are dropped, so the result may be shorter and its indexes no longer match the
// records. It needs only indexing, which lets it serve both the live window and a vector copy.
template <class T, class Field>
std::vector<double> align_finite(const T& records, std::size_t from, std::size_t to, Field field) {
  std::vector<double> out;
  for (std::size_t i = from; i < to; ++i) {
    const double v = field(records[i]);
    if (std::isfinite(v)) out.push_back(v);
  }
  return out;
}

// Takes its own copy because it sorts. An even count averages the two middle values: 0.02, 0.04,
// 0.06 and 0.10 give 0.05. Empty input gives 0, so the scan's KL limit then rests on the floor
// alone.
double align_median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// The 32 hex digits without hyphens; names a run whose caller gave no id.
std::string align_simple_uuid() {
  std::string text = ::verided::core::Uuid::new_v4().to_string();
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

// The first `limit` characters (Unicode scalar values) of the text.
std::string align_cut_chars(std::string_view text, std::size_t limit) {
  // Byte position of the cut. It advances by whole encoded characters, so a multi-byte character
  // is never split.
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count)
    at += ::verided::core::utf8::next(text, at).length;
  return std::string(text.substr(0, at));
}

// Shared by the live step event and canonical_training_step_payload, so that both describe a step
// in the same form.
Json step_payload(std::uint64_t step, double reward, double kl, double loss) {
  return align_object({{"alignment_phase", Json("step")},
                       {"kl", align_float(kl)},
                       {"loss", align_float(loss)},
                       {"reward", align_float(reward)},
                       {"step", Json(step)}});
}

// Shared by record_start and canonical_run_start_payload for the same reason.
Json start_payload(std::string_view adapter_name, std::string_view base_model, std::string_view method) {
  return align_object({{"adapter_name", Json(adapter_name)},
                       {"alignment_phase", Json("start")},
                       {"base_model", Json(base_model)},
                       {"method", Json(method)}});
}

// Assembled by hand so that severity always precedes message; write_string adds the quotes and
// escapes.
void append_section(std::string& out, const ReportSection& section) {
  out += "{\"severity\":";
  ::verided::core::json::write_string(out, severity_wire_name(section.severity));
  out += ",\"message\":";
  ::verided::core::json::write_string(out, section.message);
  out += '}';
}

// Turns each record into JSON with to_json and renders them as one array, in record order; no
// records give an empty array.
template <class T, class ToJson>
std::string align_array_json(const T& records, ToJson to_json) {
  Json::Array items;
  items.reserve(records.size());
  for (const auto& record : records) items.push_back(to_json(record));
  return ::verided::core::json::to_text(Json(std::move(items)));
}

}  // namespace

std::string AlignmentDiagnosticsError::message() const {
  switch (kind) {
    case AlignmentDiagnosticsErrorKind::EmptyAdapterName: return "adapter_name must be a non-empty string";
    case AlignmentDiagnosticsErrorKind::ZeroWindow: return "window must be >= 1";
    case AlignmentDiagnosticsErrorKind::EmptyRunId: return "run_id must be a non-empty string when provided";
    case AlignmentDiagnosticsErrorKind::NonPositiveThreshold:
      return fmt::format("threshold must be positive (got {})", ::verided::core::text_forms::float_display(threshold));
    // Leaves the switch for the shared return, which also covers a kind that is not listed.
    case AlignmentDiagnosticsErrorKind::RunAlreadyComplete: break;
  }
  return "run already complete";
}

std::string_view severity_wire_name(AlignmentSeverity severity) {
  switch (severity) {
    case AlignmentSeverity::Healthy: return "healthy";
    case AlignmentSeverity::Warning: return "warning";
    case AlignmentSeverity::Critical: return "critical";
    // Unknown and unlisted values both end in "unknown".
    case AlignmentSeverity::Unknown: break;
  }
  return "unknown";
}

std::string canonical_training_step_payload(std::uint64_t step, double reward, double kl, double loss) {
  return ::verided::core::json::to_text(step_payload(step, reward, kl, loss));
}

std::string canonical_run_start_payload(std::string_view adapter_name, std::string_view base_model,
                                        std::string_view method) {
  return ::verided::core::json::to_text(start_payload(adapter_name, base_model, method));
}

// Judges by the worst reading, not the average, and tests KL before margin, so a drifted model is
// Critical even when its margin is weak too. Readings (KL 0.2, margin 0.10) and (KL 0.4, margin
// 0.03) give max 0.4 and min 0.03, hence a Warning.
ReportSection summarize_pairs(const std::vector<PairReading>& pairs) {
  if (pairs.empty())
    return {AlignmentSeverity::Unknown, "No pair evaluations recorded \u2014 call record_pair_evaluation()."};
  double max_kl = 0.0;
  // Stays empty until a finite margin is seen; without one the margin test below is skipped.
  std::optional<double> min_margin;
  for (const auto& p : pairs) {
    if (std::isfinite(p.kl_divergence)) max_kl = std::max(max_kl, p.kl_divergence);
    if (std::isfinite(p.reward_margin)) min_margin = std::min(min_margin.value_or(p.reward_margin), p.reward_margin);
  }
  // Strictly greater: a KL of exactly 1.0 is not Critical.
  if (max_kl > 1.0)
    return {AlignmentSeverity::Critical,
            fmt::format("KL={} > 1.0 \u2014 tuned model drifted far from base. Reduce LR, add KL-regularization, or "
                        "shorten the training run.",
                        align_fixed(max_kl, 3))};
  if (min_margin && *min_margin < 0.05)
    return {AlignmentSeverity::Warning,
            fmt::format("Reward margin={} < 0.05 \u2014 preference signal is too weak. Check reward-model calibration "
                        "or increase preference-data quality.",
                        align_fixed(*min_margin, 3))};
  return {AlignmentSeverity::Healthy,
          fmt::format("{} pair reading(s): max KL={}, min margin={}.", pairs.size(), align_fixed(max_kl, 3),
                      align_fixed(min_margin.value_or(0.0), 3))};
}

// Compares the mean loss of the first fifth of the steps with that of the last fifth. When the run
// is too short, or those means cannot be compared, the plain text with the two averages is the
// answer.
ReportSection summarize_training(const std::vector<TrainingStepRecord>& steps) {
  const std::size_t n = steps.size();
  if (n == 0) return {AlignmentSeverity::Unknown, "No training steps tracked \u2014 call record_training_step()."};
  const double mean_reward = align_mean(align_finite(steps, 0, n, [](const auto& s) { return s.reward; }));
  const double mean_kl = align_mean(align_finite(steps, 0, n, [](const auto& s) { return s.kl; }));
  ReportSection plain{AlignmentSeverity::Healthy,
                      fmt::format("{} steps, mean reward={}, mean KL={}.", n, align_fixed(mean_reward, 3),
                                  align_fixed(mean_kl, 3))};
  // From 10 steps on, each fifth covers at least two steps, so the trend does not hang on a single
  // one.
  if (n < 10) return plain;
  // Integer division: 12 steps give g = 2, so steps 0 and 1 are set against 10 and 11 and the
  // middle is left out.
  const std::size_t g = n / 5;
  const auto loss_of = [](const auto& s) { return s.loss; };
  const double early = align_mean(align_finite(steps, 0, g, loss_of));
  const double late = align_mean(align_finite(steps, n - g, n, loss_of));
  // The ratio tests below make sense only for a positive early loss. A fifth without any finite
  // loss has mean NaN and ends here as well.
  if (!(std::isfinite(early) && early > 0.0 && std::isfinite(late))) return plain;
  const std::string e = align_fixed(early, 3);
  const std::string l = align_fixed(late, 3);
  // With an early loss of 2.0, a late one above 2.2 warns and one below 1.9 counts as converging;
  // from 1.9 to 2.2 is a plateau.
  if (late > 1.1 * early)
    return {AlignmentSeverity::Warning,
            fmt::format("Loss trending up: early={}, late={}. Training may be diverging.", e, l)};
  if (late < 0.95 * early)
    return {AlignmentSeverity::Healthy,
            fmt::format("Loss trending down: early={}, late={}. Training is converging.", e, l)};
  return {AlignmentSeverity::Healthy, fmt::format("Loss plateau: early={}, late={}.", e, l)};
}

// `steps` tells an empty run from a quiet one: without findings, 0 steps give Unknown and more
// give Healthy. Any finding gives a Warning, whatever the step count.
ReportSection summarize_reward_hacking(const std::vector<RewardHackingFinding>& findings, std::size_t steps) {
  if (findings.empty() && steps == 0)
    return {AlignmentSeverity::Unknown,
            "No training history to scan \u2014 call record_training_step() followed by detect_reward_hacking()."};
  if (findings.empty())
    return {AlignmentSeverity::Healthy,
            fmt::format("No reward-hacking signatures detected (threshold scan over {} steps).", steps)};
  // The earliest finding stands for the run: it is where the hacking began.
  const RewardHackingFinding& first = findings.front();
  return {AlignmentSeverity::Warning,
          fmt::format("{} suspected step(s). Worst: step {}, z={}, kl={}. Fix: reduce KL budget, strengthen reward "
                      "model, or shorten training.",
                      findings.size(), first.step, align_fixed(first.reward_zscore, 2), align_fixed(first.kl_value, 3))};
}

// Written piece by piece to keep a fixed member order. run_id goes through write_string because a
// caller may have supplied it and it can need escaping.
std::string report_to_json(const AlignmentReport& report) {
  std::string out = "{\"run_id\":";
  ::verided::core::json::write_string(out, report.run_id);
  out += fmt::format(",\"pairs\":{},\"training_steps\":{},\"reward_hacking_findings\":{}", report.pairs,
                     report.training_steps, report.reward_hacking_findings);
  out += ",\"pair_summary\":";
  append_section(out, report.pair_summary);
  out += ",\"training_summary\":";
  append_section(out, report.training_summary);
  out += ",\"reward_hacking\":";
  append_section(out, report.reward_hacking);
  out += '}';
  return out;
}

// ---- the run

Result<std::shared_ptr<AlignmentDiagnostics>, AlignmentDiagnosticsError> AlignmentDiagnostics::create(
    AlignmentRunConfig config) {
  using Kind = AlignmentDiagnosticsErrorKind;
  // The first fault found is the one returned, in the order name, window, run id.
  if (config.adapter_name.empty()) return unexpected(AlignmentDiagnosticsError{Kind::EmptyAdapterName});
  // A window of 0 would make record_training_step remove a step from an empty queue.
  if (config.window == 0) return unexpected(AlignmentDiagnosticsError{Kind::ZeroWindow});
  // No id at all is fine, as one is generated below; only a given but empty one is refused.
  if (config.run_id && config.run_id->empty()) return unexpected(AlignmentDiagnosticsError{Kind::EmptyRunId});
  // Copied before config is moved into the constructor.
  std::string run_id = config.run_id ? *config.run_id : align_simple_uuid();
  auto made = std::make_shared<AlignmentDiagnostics>(std::move(config), std::move(run_id));
  observability::emit(observability::Level::Debug, kDiagnosticsTarget, "alignment_diagnostics.init",
                      {{"run_id", made->run_id_},
                       {"adapter_name", made->adapter_name_},
                       {"method", made->method_},
                       {"base_model", made->base_model_},
                       {"window", std::to_string(made->window_)}});
  return made;
}

// log_ is built from the members adapter_name_ and run_id_, because the parameters have been moved
// from by then. Members are initialised in the order the class declares them, so both must stay
// declared before log_.
AlignmentDiagnostics::AlignmentDiagnostics(AlignmentRunConfig config, std::string run_id)
    : adapter_name_(std::move(config.adapter_name)),
      method_(std::move(config.method)),
      base_model_(std::move(config.base_model)),
      window_(config.window),
      run_id_(std::move(run_id)),
      log_(std::make_unique<::verided::pellix::observability::AgentDiagnostics>(adapter_name_, run_id_)) {}

// The one way to state_: runs f with mu_ held. The plain auto return type yields a value, so f's
// result never refers into the guarded state. f must not call a method that uses with_state again,
// since mu_ is already taken.
template <class F>
auto AlignmentDiagnostics::with_state(F&& f) const {
  std::lock_guard lock(mu_);
  return f(state_);
}

// True only for the first caller. Test and set happen under one lock, so when record_complete and
// record_error race, one of them emits the closing event and the other does nothing.
bool AlignmentDiagnostics::complete_once() {
  return with_state([](RunState& s) { return !std::exchange(s.completed, true); });
}

// Throws when the log refuses the event. Callers change the state first, so that change stands
// even if this throws.
void AlignmentDiagnostics::emit(AlignTraceEvent event) const {
  if (!log_->record(std::move(event))) throw AlignmentCollectorPoisoned();
}

namespace {

// The adapter name is passed as the event's agent id by the callers here. The closing events set
// their status themselves afterwards.
AlignTraceEvent align_event(facade::TraceEventType type, const std::string& run_id, const std::string& agent_id,
                            Json payload) {
  AlignTraceEvent event = AlignTraceEvent::create(type, run_id, agent_id);
  event.payload = std::move(payload);
  return event;
}

}  // namespace

void AlignmentDiagnostics::record_start() {
  // Checks and sets `started` in one locked step, so repeated or concurrent calls emit a single
  // start event, and a finished run emits none. Recording steps does not depend on a start.
  const bool first = with_state([](RunState& s) {
    if (s.started || s.completed) return false;
    s.started = true;
    return true;
  });
  if (!first) return;
  emit(align_event(facade::TraceEventType::AgentRunStart, run_id_, adapter_name_,
                   start_payload(adapter_name_, base_model_, method_)));
  observability::emit(observability::Level::Debug, kDiagnosticsTarget, "alignment_diagnostics.run.start",
                      {{"run_id", run_id_}, {"adapter", adapter_name_}, {"method", method_}});
}

Result<void, AlignmentDiagnosticsError> AlignmentDiagnostics::record_training_step(std::uint64_t step, double reward,
                                                                                    double kl, double loss) {
  const bool recorded = with_state([&](RunState& s) {
    if (s.completed) return false;
    // Drops the oldest step before adding, so the window never exceeds window_: with a window of
    // 3, steps 1 to 4 leave 2, 3 and 4.
    if (s.steps.size() >= window_) s.steps.pop_front();
    s.steps.push_back({step, reward, kl, loss});
    // Also counts steps that have left the window; the scan derives lasting positions from it.
    ++s.total_steps;
    return true;
  });
  if (!recorded) return unexpected(AlignmentDiagnosticsError{AlignmentDiagnosticsErrorKind::RunAlreadyComplete});
  // Sent after the lock is released, so with concurrent callers the log's order may differ from
  // the window's.
  emit(align_event(facade::TraceEventType::AgentStep, run_id_, adapter_name_, step_payload(step, reward, kl, loss)));
  return {};
}

Result<void, AlignmentDiagnosticsError> AlignmentDiagnostics::record_pair_evaluation(double kl_divergence,
                                                                                      double reward_margin,
                                                                                      double win_rate,
                                                                                      std::uint32_t n) {
  // Unlike training steps, pair readings are not bounded by window_. Non-finite numbers are stored
  // as they are and become null only in the event.
  const bool recorded = with_state([&](RunState& s) {
    if (s.completed) return false;
    s.pairs.push_back({kl_divergence, reward_margin, win_rate, n});
    return true;
  });
  if (!recorded) return unexpected(AlignmentDiagnosticsError{AlignmentDiagnosticsErrorKind::RunAlreadyComplete});
  emit(align_event(facade::TraceEventType::AgentStep, run_id_, adapter_name_,
                   align_object({{"alignment_phase", Json("evaluate_pair")},
                                 {"kl_divergence", align_float(kl_divergence)},
                                 {"n", Json(static_cast<std::uint64_t>(n))},
                                 {"reward_margin", align_float(reward_margin)},
                                 {"win_rate", align_float(win_rate)}})));
  return {};
}

void AlignmentDiagnostics::record_complete(double final_loss) {
  // A second call, or one after record_error, returns silently.
  if (!complete_once()) return;
  AlignTraceEvent event = align_event(facade::TraceEventType::AgentRunEnd, run_id_, adapter_name_,
                                      align_object({{"adapter_name", Json(adapter_name_)},
                                                    {"alignment_phase", Json("complete")},
                                                    {"final_loss", align_float(final_loss)}}));
  event.status = facade::TraceEventStatus::Ok;
  emit(std::move(event));
  observability::emit(observability::Level::Debug, kDiagnosticsTarget, "alignment_diagnostics.run.complete",
                      {{"run_id", run_id_},
                       {"adapter", adapter_name_},
                       {"final_loss", ::verided::core::text_forms::float_display(final_loss)}});
}

// Ends the run just as record_complete does, but with an Error event. The message is cut to
// kErrorMessageChars characters in the event.
void AlignmentDiagnostics::record_error(std::string_view message) {
  if (!complete_once()) return;
  AlignTraceEvent event = align_event(
      facade::TraceEventType::Error, run_id_, adapter_name_,
      align_object({{"alignment_phase", Json("error")}, {"error", Json(align_cut_chars(message, kErrorMessageChars))}}));
  event.status = facade::TraceEventStatus::Error;
  emit(std::move(event));
}

// Flags a step whose reward rises from the previous one by more than `threshold` standard
// deviations while its KL exceeds the limit; returns how many were newly found. Rewards 0, 0, 0, 2
// have deviation 1, so the last step has z = 2; with KL 0.02, 0.02, 0.02, 0.10 the limit is 0.05.
// A threshold of 1.5 flags that step, a threshold of 2 does not.
Result<std::size_t, AlignmentDiagnosticsError> AlignmentDiagnostics::detect_reward_hacking(double threshold) {
  using Kind = AlignmentDiagnosticsErrorKind;
  // Written as a negation so that a NaN threshold is refused too.
  if (!(threshold > 0.0)) return unexpected(AlignmentDiagnosticsError{Kind::NonPositiveThreshold, threshold});
  std::optional<std::vector<RewardHackingFinding>> scanned = with_state(
      [&](RunState& s) -> std::optional<std::vector<RewardHackingFinding>> {
        // nullopt means the run is over, as distinct from an empty list, which means nothing new
        // was found.
        if (s.completed) return std::nullopt;
        std::vector<RewardHackingFinding> found;
        const std::size_t count = s.steps.size();
        // Too few steps to judge. scan_cursor stays where it was, so these steps are still
        // examined by a later scan if the window keeps them.
        if (count < 4) return found;
        const auto rewards = align_finite(s.steps, 0, count, [](const auto& r) { return r.reward; });
        // At least four finite rewards are needed; this also keeps the divisor size - 1 below
        // above zero.
        if (rewards.size() < 4) return found;
        const double mean = align_mean(rewards);
        double squares = 0.0;
        for (double r : rewards) squares += (r - mean) * (r - mean);
        // Sample deviation over all finite rewards in the window, including steps that were
        // scanned before.
        const double std_dev = std::max(std::sqrt(squares / static_cast<double>(rewards.size() - 1)), kMinRewardStd);
        const double kl_limit = std::max(
            kKlLimitFactor * align_median(align_finite(s.steps, 0, count, [](const auto& r) { return r.kl; })),
            kKlLimitFloor);
        // Starts at 1 because the oldest kept step has no predecessor to compare with.
        for (std::size_t k = 1; k < count; ++k) {
          // The step's place in the whole run, counted from 1. With 12 steps recorded and 5 kept,
          // the window covers 8 to 12, and k = 1 gives 12 - 5 + 1 + 1 = 9. The count never exceeds
          // total_steps, so the subtraction cannot wrap.
          const std::uint64_t position = s.total_steps - count + k + 1;
          // Already examined by an earlier scan. Without this, repeated calls would report the
          // same step again.
          if (position <= s.scan_cursor) continue;
          const TrainingStepRecord& now = s.steps[k];
          const TrainingStepRecord& before = s.steps[k - 1];
          // A non-finite reward breaks the chain: neither the step itself nor the one after it is
          // judged.
          if (!std::isfinite(now.reward) || !std::isfinite(before.reward)) continue;
          const double z = (now.reward - before.reward) / std_dev;
          // Only rises can count, because the threshold is positive. A step without a finite KL is
          // never flagged.
          if (z > threshold && std::isfinite(now.kl) && now.kl > kl_limit)
            found.push_back({adapter_name_, now.step, z, now.kl, now.reward});
        }
        // Marks everything recorded so far as examined, so a scan with no new steps returns 0.
        s.scan_cursor = s.total_steps;
        // Kept for the report, while the copy returned drives the events below once the lock is
        // free.
        s.findings.insert(s.findings.end(), found.begin(), found.end());
        return found;
      });
  if (!scanned) return unexpected(AlignmentDiagnosticsError{Kind::RunAlreadyComplete});
  if (scanned->empty()) return std::size_t{0};
  observability::emit(observability::Level::Warn, kDiagnosticsTarget, "alignment_diagnostics.reward_hacking.detected",
                      {{"run_id", run_id_},
                       {"adapter", adapter_name_},
                       {"n_findings", std::to_string(scanned->size())},
                       {"threshold_z", ::verided::core::text_forms::float_display(threshold)}});
  // One event per new finding. They share the AgentStep type with ordinary steps, and
  // alignment_phase tells them apart.
  for (const auto& f : *scanned)
    emit(align_event(facade::TraceEventType::AgentStep, run_id_, adapter_name_,
                     align_object({{"alignment_phase", Json("reward_hacking")},
                                   {"kl_value", align_float(f.kl_value)},
                                   {"reward_value", align_float(f.reward_value)},
                                   {"reward_zscore", align_float(f.reward_zscore)},
                                   {"step", Json(f.step)}})));
  return scanned->size();
}

// Counts the steps still in the window, not all that were recorded.
std::size_t AlignmentDiagnostics::training_step_count() const {
  return with_state([](RunState& s) { return s.steps.size(); });
}
std::size_t AlignmentDiagnostics::pair_reading_count() const {
  return with_state([](RunState& s) { return s.pairs.size(); });
}
std::size_t AlignmentDiagnostics::reward_hacking_finding_count() const {
  return with_state([](RunState& s) { return s.findings.size(); });
}
std::size_t AlignmentDiagnostics::event_count() const {
  auto n = log_->len();
  // An unreadable count means the log is poisoned, which is raised as an exception instead of
  // passing for 0.
  if (!n) throw AlignmentCollectorPoisoned();
  return *n;
}

AlignmentReport AlignmentDiagnostics::report() const {
  struct Snapshot {
    std::vector<PairReading> pairs;
    std::vector<TrainingStepRecord> steps;
    std::vector<RewardHackingFinding> findings;
  };
  // All three lists are copied under one lock, so counts and summaries describe the same moment;
  // the summaries are then worked out without holding up recorders.
  Snapshot snap = with_state([](RunState& s) {
    return Snapshot{s.pairs, {s.steps.begin(), s.steps.end()}, s.findings};
  });
  AlignmentReport out;
  out.run_id = run_id_;
  out.pairs = snap.pairs.size();
  // At most window_, since steps that left the window are gone.
  out.training_steps = snap.steps.size();
  out.reward_hacking_findings = snap.findings.size();
  out.pair_summary = summarize_pairs(snap.pairs);
  out.training_summary = summarize_training(snap.steps);
  out.reward_hacking = summarize_reward_hacking(snap.findings, snap.steps.size());
  return out;
}

Result<std::string, std::string> AlignmentDiagnostics::events_json() const {
  auto text = log_->serialize_json(facade::JsonCharset::Utf8);
  // Only the poisoned log turns into an exception; any other serialisation error goes back to the
  // caller as text.
  if (!text && text.error() == ::verided::pellix::observability::kDiagnosticsPoisoned)
    throw AlignmentCollectorPoisoned();
  return text;
}

std::vector<AlignTraceEvent> AlignmentDiagnostics::events() const {
  auto all = log_->events();
  if (!all) throw AlignmentCollectorPoisoned();
  return std::move(*all);
}

std::string AlignmentDiagnostics::training_steps_json() const {
  // Copies the window under the lock and builds the JSON afterwards, as the two exports below also
  // do.
  auto steps = with_state([](RunState& s) { return std::vector<TrainingStepRecord>(s.steps.begin(), s.steps.end()); });
  return align_array_json(steps, [](const TrainingStepRecord& r) {
    return align_object({{"kl", align_float(r.kl)},
                         {"loss", align_float(r.loss)},
                         {"reward", align_float(r.reward)},
                         {"step", Json(r.step)}});
  });
}

std::string AlignmentDiagnostics::pair_readings_json() const {
  auto pairs = with_state([](RunState& s) { return s.pairs; });
  return align_array_json(pairs, [](const PairReading& p) {
    return align_object({{"kl_divergence", align_float(p.kl_divergence)},
                         {"n", Json(static_cast<std::uint64_t>(p.n))},
                         {"reward_margin", align_float(p.reward_margin)},
                         {"win_rate", align_float(p.win_rate)}});
  });
}

std::string AlignmentDiagnostics::reward_hacking_findings_json() const {
  auto findings = with_state([](RunState& s) { return s.findings; });
  return align_array_json(findings, [](const RewardHackingFinding& f) {
    // The label is the adapter name that the scan stored with the finding.
    return align_object({{"kl_value", align_float(f.kl_value)},
                         {"label", Json(f.label)},
                         {"reward_value", align_float(f.reward_value)},
                         {"reward_zscore", align_float(f.reward_zscore)},
                         {"step", Json(f.step)}});
  });
}

}  // namespace verided::align_serving
