// The rate-limit tally: counts invocations of named operations inside sliding windows and
// refuses one once a window's maximum is reached. One tally belongs to one envelope
// evaluator and is shared by the threads that evaluate through it; the check of all rules
// and the recording are one step under its lock.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/name_matching.hpp"
#include "core/poison_mutex.hpp"
#include "core/time.hpp"
#include "vrix/dimensions.hpp"
#include "vrix/verdict.hpp"

namespace verided::vrix {

class RateLimitTally {
 public:
  // `exceeded_is_held`: an exceeded limit is Held rather than Denied.
  RateLimitTally(const std::vector<RateLimit>& rules, bool exceeded_is_held,
                 core::WallClock clock = core::system_wall_clock());

  // The rules of an operation are those of every configured operation a reader takes it for
  // ("SEND_EMAIL", "send_email " and "s\u0435nd_email" count against "send_email"); invocations
  // are counted under the configured name, so respelling an operation starts no fresh window.
  bool has_rules_for(std::string_view operation) const;
  // Whether any operation has a rule.
  bool has_rules() const { return !rules_.empty(); }
  // Allowed (and recorded against every rule of the operation), or Denied / Held on
  // "temporal" naming the first rule whose window already holds max_count invocations; then
  // nothing is recorded. An operation without rules is Allowed and leaves no trace. A lock
  // a failed holder left poisoned is never used: Denied, whatever the exceed kind.
  EvaluationVerdict check_and_record(std::string_view operation);

 private:
  struct OperationRules {
    core::name_matching::ReadingForms forms;
    std::vector<RateLimit> limits;
  };
  std::vector<const RateLimit*> rules_for(std::string_view operation) const;

  std::map<std::string, OperationRules, std::less<>> rules_;
  bool exceeded_is_held_;
  core::WallClock clock_;
  using Tallies = std::map<std::pair<std::string, std::uint64_t>, std::deque<core::UtcNanos>>;
  core::PoisonMutex<Tallies> tallies_;
};

}  // namespace verided::vrix
