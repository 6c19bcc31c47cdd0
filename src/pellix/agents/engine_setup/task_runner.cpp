// The governed task engine's task run and its envelope-snapshot cache.
#include <chrono>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "core/text_forms.hpp"
#include "observability/diag.hpp"
#include "pellix/agents/engine_setup/zarn_engine.hpp"

namespace verided::pellix::agents {

namespace {

namespace gov = ::verided::governance;
using executor::OrchestrationError;
using core::json::Json;
using core::json::JsonObject;

constexpr std::string_view kZarnTarget = "pellix_agents::zarn_engine";
// One hour, given only to holds for an exhausted budget; a governance hold is registered without a
// timeout from here.
constexpr auto kBudgetHoldTimeout = std::chrono::seconds(3600);

// Holds one admission slot for the life of a run.
class ZarnAdmission {
 public:
  // REQUIRES: zarn_admit has already raised this counter. The constructor does not raise it, so
  // building one without an admission would lower the count once too often.
  explicit ZarnAdmission(std::shared_ptr<std::atomic<std::uint64_t>> counter) : counter_(std::move(counter)) {}
  ZarnAdmission(const ZarnAdmission&) = delete;
  ZarnAdmission& operator=(const ZarnAdmission&) = delete;
  // Runs on every way out of the run, whether a refusal, a result, an exception or the destruction
  // of a suspended coroutine, so a slot cannot stay taken.
  ~ZarnAdmission() { counter_->fetch_sub(1, std::memory_order_acq_rel); }

 private:
  // Shared ownership keeps the counter alive until the slot is given back, even if every engine
  // copy is gone by then.
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
};

// Raises the counter below the limit by compare-and-swap; the refusal names the count seen.
std::optional<OrchestrationError> zarn_admit(std::atomic<std::uint64_t>& counter, std::uint64_t limit) {
  std::uint64_t active = counter.load(std::memory_order_acquire);
  // A failed exchange reloads active, so the limit is tested again on the fresh count. With a
  // limit of 2 and one task active, two callers may both read 1; one raises it to 2, the other
  // then sees 2 and is refused. A limit of 0 refuses every call.
  do {
    if (active >= limit) return OrchestrationError::max_agents_exceeded(limit, active);
  } while (!counter.compare_exchange_weak(active, active + 1, std::memory_order_acq_rel));
  return std::nullopt;
}

// What the register keeps beside a governance hold. The zone is a fixed text because only the Held
// case of zarn_judge calls this.
Json zarn_hold_details(const gov::Verdict& verdict) {
  return JsonObject::from_members({{"zone", Json("Held")},
                                   {"reason", Json(verdict.reason)},
                                   {"action", Json(verdict.action)},
                                   {"role_address", Json(verdict.role_address)},
                                   {"details", Json(verdict.details)}});
}

// The verdict's refusal, or nothing when the task may go on.
std::optional<OrchestrationError> zarn_judge(const ZarnEngine& engine, const std::string& role_address,
                                             const std::string& task_id) {
  // The task id stands as the action to be judged, so the policy sees that text and not the task's
  // inputs.
  auto verdict = engine.governance()->verify_action(role_address, task_id, {}, std::nullopt, std::nullopt);
  if (!verdict) {
    // The engine's own text stays out of the caller's error: it may describe the policy.
    return OrchestrationError::governance_violation(fmt::format("governance check failed for '{}'", task_id));
  }
  switch (verdict->zone) {
    case gov::GradientZone::Blocked:
      return OrchestrationError::governance_violation(
          fmt::format("action '{}' blocked by governance: {}", task_id, verdict->reason));
    case gov::GradientZone::Held:
      // With the switch off a Held verdict lets the task go on, just as Flagged does, and nothing
      // is registered.
      if (!engine.config().auto_hold_on_governance) return std::nullopt;
      // The hold is registered first and its id goes into the refusal, which lets the caller refer
      // to the held action.
      return OrchestrationError::bypass_required(engine.held_actions()->hold_with_details(
          core::Uuid{}, fmt::format("governance hold for '{}'", task_id), zarn_hold_details(*verdict)));
    case gov::GradientZone::AutoApproved:
    case gov::GradientZone::Flagged:
      return std::nullopt;
  }
  return std::nullopt;
}

// Computes the role's envelope anew after the verdict and caches it. It returns nothing because a
// failure here must not stop a run that has already been judged.
void zarn_refresh_snapshot(const ZarnEngine& engine, const std::string& role_address) {
  auto snapshot = engine.governance()->compute_envelope(role_address, std::nullopt);
  if (!snapshot) {
    observability::emit(observability::Level::Debug, kZarnTarget,
                        "could not refresh the cached effective-envelope snapshot; any previous snapshot for this "
                        "role is left in place. The gate has already run and no decision reads this cache, so this "
                        "does not affect authorization",
                        {{"role_address", role_address},
                         {"error", fmt::format("GovernanceError {{ message: \"{}\" }}", snapshot.error().message)}});
    return;
  }
  engine.snapshots()->store(role_address, std::move(*snapshot));
}

std::optional<OrchestrationError> zarn_budget_gate(const ZarnEngine& engine, const std::string& task_id) {
  const auto& budget = *engine.budget();
  // Asks only whether anything is left, not whether the task will fit, since its cost is unknown
  // until the delegate answers. With 1,000,000 allocated, 999,999 consumed still passes and
  // 1,000,000 is held. A total of 0 holds every task.
  if (budget.total_consumed() < budget.total_allocated()) return std::nullopt;
  return OrchestrationError::bypass_required(
      engine.held_actions()->hold(core::Uuid{}, fmt::format("budget exhausted for '{}'", task_id), kBudgetHoldTimeout));
}

// The remainder means different things to the two callers: what is still left when nothing was
// booked, or what consume_remainder returned when the cost was too high.
void zarn_warn_unbooked(const std::string& task_id, double cost, std::string_view why, std::uint64_t remainder) {
  observability::emit(observability::Level::Warn, kZarnTarget, why,
                      {{"task_id", task_id},
                       {"cost_usd", core::text_forms::float_display(cost)},
                       {"remainder_microdollars", std::to_string(remainder)}});
}

// Books the delegate's cost. A cost past what is left books the remainder, so the account
// ends exhausted and the next gate holds instead of letting every later run through.
std::optional<OrchestrationError> zarn_book_cost(const ZarnEngine& engine, const std::string& task_id, double cost) {
  auto& budget = *engine.budget();
  // Written as a negation so that NaN, which fails every comparison, lands here with zero and the
  // negatives. Zero is an ordinary free run and stays silent; NaN and negatives are reported.
  // Positive infinity passes on to record_consumption.
  if (!(cost > 0.0)) {
    if (cost != 0.0) {
      // The subtraction saturates, so a consumed amount above the total reads as 0 left and not as
      // a huge number.
      const std::uint64_t left = core::saturating_sub(budget.total_allocated(), budget.total_consumed());
      zarn_warn_unbooked(task_id, cost, "delegate reported a cost that is no number or negative; nothing was booked",
                         left);
    }
    return std::nullopt;
  }
  auto booked = budget.record_consumption("financial", cost, std::nullopt);
  if (!booked) {
    // The delegate has already done its work by now, but the caller receives this error in place
    // of the answer.
    return OrchestrationError::with_text(OrchestrationError::Kind::EnvelopeAdapterError,
                                         "delegate reported an unbookable cost: " + booked.error().message());
  }
  // With 1,000,000 microdollars in total and 900,000 consumed, a cost of 0.25 dollars (250,000)
  // does not fit, so the last 100,000 are booked instead. The run still succeeds; the next one
  // meets the budget gate.
  if (booked->within_budget) return std::nullopt;
  const std::uint64_t remainder = budget.consume_remainder("financial", std::nullopt);
  zarn_warn_unbooked(task_id, cost, "delegate cost exceeds the remaining budget; the remainder was booked and the budget is exhausted",
                     remainder);
  return std::nullopt;
}

// The whole run as one coroutine. Its parameters are taken by value because they must live in the
// coroutine's frame across the wait for the delegate; references could dangle by then. The engine
// copy shares its counter, budget and caches with the original. REQUIRES: delegate is not null.
async::Task<Result<DelegateResult, OrchestrationError>> zarn_run(ZarnEngine engine, std::string role_address,
                                                                 std::string task_id, JsonObject inputs,
                                                                 std::shared_ptr<TaskDelegate> delegate) {
  const auto counter = engine.active_task_counter();
  if (auto refused = zarn_admit(*counter, engine.config().max_agents)) co_return unexpected(std::move(*refused));
  // Built only after a successful admission, so a refused call never lowers the count. The slot
  // covers the rest of the run, the wait for the delegate included.
  const ZarnAdmission admitted(counter);

  // Comes before the verdict, so an outdated snapshot is gone even when the run is refused and
  // never reaches the refresh.
  engine.snapshots()->drop_if_stale(*engine.governance(), role_address);
  if (auto refused = zarn_judge(engine, role_address, task_id)) co_return unexpected(std::move(*refused));
  zarn_refresh_snapshot(engine, role_address);
  if (auto refused = zarn_budget_gate(engine, task_id)) co_return unexpected(std::move(*refused));

  auto running = delegate->execute(task_id, std::move(inputs));
  auto answer = co_await std::move(running);
  // A failed delegate reports no cost, so nothing is booked for it.
  if (!answer) {
    co_return unexpected(OrchestrationError::with_text(OrchestrationError::Kind::AgentSpawnFailed,
                                                       "delegate execution failed: " + answer.error()));
  }
  // The cost is booked whatever the answer's success flag says: a task that ran and reported no
  // success still spends budget.
  if (auto refused = zarn_book_cost(engine, task_id, answer->cost_usd)) co_return unexpected(std::move(*refused));
  co_return std::move(*answer);
}

}  // namespace

void EnvelopeSnapshotCache::drop_if_stale(gov::GovernanceEngine& engine, const std::string& role_address) {
  {
    // The read lock must be released before the write lock is asked for: a shared_mutex cannot be
    // upgraded, and a thread waiting for the write lock while holding a read lock would block
    // itself. Hence the inner scope.
    std::shared_lock read(mu_);
    const auto found = snapshots_.find(role_address);
    if (found == snapshots_.end()) return;
    auto current = engine.is_snapshot_current(role_address, found->second);
    if (current && *current) return;
  }
  std::unique_lock write(mu_);
  // Erasing by key does no harm if another run has removed the entry between the two locks; a kept
  // iterator might no longer be valid.
  snapshots_.erase(role_address);
}

void EnvelopeSnapshotCache::store(const std::string& role_address, gov::EffectiveEnvelopeSnapshot snapshot) {
  std::unique_lock write(mu_);
  // Replaces the role's older snapshot; a plain insert would keep the old one.
  snapshots_.insert_or_assign(role_address, std::move(snapshot));
}

std::optional<gov::EffectiveEnvelopeSnapshot> EnvelopeSnapshotCache::find(const std::string& role_address) const {
  std::shared_lock read(mu_);
  const auto found = snapshots_.find(role_address);
  if (found == snapshots_.end()) return std::nullopt;
  // Returns a copy, since a reference into the map could be changed or erased by another run once
  // the lock is released.
  return found->second;
}

std::size_t EnvelopeSnapshotCache::size() const {
  std::shared_lock read(mu_);
  return snapshots_.size();
}

async::Task<Result<DelegateResult, OrchestrationError>> ZarnEngine::run_task(std::string role_address,
                                                                             std::string task_id, JsonObject inputs,
                                                                             std::shared_ptr<TaskDelegate> delegate) const {
  // Passes a copy of the engine, so the returned task does not depend on this object staying
  // alive.
  return zarn_run(*this, std::move(role_address), std::move(task_id), std::move(inputs), std::move(delegate));
}

}  // namespace verided::pellix::agents
