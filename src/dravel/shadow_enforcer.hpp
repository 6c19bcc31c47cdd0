// ShadowEnforcer: a safe rollout of a candidate constraint envelope. Every action is
// checked under the production envelope and under the candidate; only the production
// verdict is returned, and each pair of verdicts is kept in a bounded buffer so that a
// report can say how often, and in which direction, the candidate would have decided
// differently and whether to promote it, keep observing or revert.
//
// Shareable between threads: the buffer sits behind one reader-writer lock, the lifetime
// counters are atomic, and each strict enforcer locks its own session state; no shadow
// lock is held while the enforcers run.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "dravel/error.hpp"
#include "dravel/strict_enforcer.hpp"

namespace verided::dravel {

struct ShadowConfig {
  std::uint64_t max_records = 10000;
  bool persist_records = true;  // kept with the configuration; the enforcer does not consult it
  std::uint64_t min_samples_for_recommend = 100;
  double promote_threshold = 0.05;
  double revert_threshold = 0.20;

  core::json::Json to_tree() const;
  static DravelResult<ShadowConfig> read_file(const std::filesystem::path& path);
  DravelResult<void> write_file(const std::filesystem::path& path) const;

  static constexpr auto json_record() {
    using R = ShadowConfig;
    namespace j = core::json;
    return j::record<R>("ShadowConfig", j::required("max_records", &R::max_records),
                        j::required("persist_records", &R::persist_records),
                        j::optional("min_samples_for_recommend", &R::min_samples_for_recommend),
                        j::optional("promote_threshold", &R::promote_threshold),
                        j::optional("revert_threshold", &R::revert_threshold));
  }
};

struct ShadowRecord {
  core::UtcNanos timestamp{};
  std::string action;
  Verdict production_verdict = Verdict::AutoApproved;
  Verdict candidate_verdict = Verdict::AutoApproved;
  bool divergent = false;

  core::json::Json to_tree() const;
};

// Oldest first, as a pretty JSON array.
DravelResult<void> write_shadow_records(const std::filesystem::path& path, const std::vector<ShadowRecord>& records);

enum class Recommendation : std::uint8_t { Promote, Keep, Revert };
std::string_view recommendation_json_name(Recommendation r);  // "promote", "keep", "revert"
std::string_view recommendation_text(Recommendation r);       // "Promote", "Keep", "Revert"

struct ShadowReport {
  std::uint64_t total_evaluated = 0;
  std::uint64_t divergent_count = 0;
  double divergence_rate = 0.0;
  double false_positive_increase = 0.0;  // share of divergent records where the candidate was more permissive
  double false_negative_decrease = 0.0;  // share where it was more restrictive
  Recommendation recommendation = Recommendation::Keep;
  std::uint64_t lifetime_evaluations = 0;
  std::uint64_t lifetime_divergences = 0;
  double lifetime_divergence_rate = 0.0;
  std::optional<std::string> recommendation_note;
};

class ShadowEnforcer {
 public:
  static DravelResult<std::unique_ptr<ShadowEnforcer>> create(ConstraintEnvelope production,
                                                              ConstraintEnvelope candidate, ShadowConfig config = {},
                                                              EnforcerClock clock = system_enforcer_clock());

  // Both enforcers run in full; the production verdict is returned.
  Verdict evaluate(std::string_view action, const EnforcementContext& context);
  ShadowReport report() const;
  std::vector<ShadowRecord> records() const;
  void clear_records();

  const ShadowConfig& config() const { return config_; }

 private:
  ShadowEnforcer(StrictEnforcer production, StrictEnforcer candidate, ShadowConfig config, EnforcerClock clock);

  StrictEnforcer production_;
  StrictEnforcer candidate_;
  ShadowConfig config_;
  EnforcerClock clock_;
  mutable std::shared_mutex buffer_mutex_;
  std::deque<ShadowRecord> buffer_;
  std::atomic<std::uint64_t> lifetime_evaluations_{0};
  std::atomic<std::uint64_t> lifetime_divergences_{0};
};

}  // namespace verided::dravel
