// The run driver and the loop of a declared cycle: walks the workflow's levels (or its
// condensed levels, plain nodes first, then each cycle group as an iterated loop under its
// cap, time budget and termination condition).
#include <deque>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "engine/internal/run_state.hpp"

namespace verided::engine {

namespace {

// The iteration counter stops here instead of wrapping to 0.
constexpr std::uint32_t kCounterMax = 0xFFFFFFFFu;

// A span too long for 64-bit signed nanoseconds, about 292 years, is clamped to the maximum rather
// than turning negative.
std::chrono::nanoseconds span_of(const workflow::TimeSpan& t) {
  return std::chrono::nanoseconds(core::saturating_narrow<std::int64_t>(t.to_nanos_saturating()));
}

// The time the next iteration may use, with the limit that set it. An interruption reports
// configured, the full length of that limit, and not the remainder.
struct IterationBudget {
  std::chrono::nanoseconds remaining;
  CycleLimitKind limit;
  std::chrono::nanoseconds configured;
};

}  // namespace

// Returns the tighter of the two limits, or none when neither is set. With 10 s for the cycle and
// 4 s per iteration, 3 s in leaves 7 s, so the iteration limit of 4 s applies; 8 s in leaves 2 s,
// so the cycle limit applies with 2 s remaining and 10 s configured.
std::optional<IterationBudget> cycle_iteration_budget(const workflow::CycleGroup& group, async::TimePoint cycle_start) {
  if (!group.max_cycle_duration && !group.max_iteration_duration) return std::nullopt;
  if (!group.max_cycle_duration) {
    auto per = span_of(*group.max_iteration_duration);
    return IterationBudget{per, CycleLimitKind::Iteration, per};
  }
  auto whole = span_of(*group.max_cycle_duration);
  auto elapsed = elapsed_since(cycle_start);
  // The remainder is clamped at zero because run_cycle_group recognises a spent budget by a count
  // of exactly zero.
  auto left = elapsed >= whole ? std::chrono::nanoseconds(0) : whole - elapsed;
  // On a tie the cycle limit is the one reported.
  if (!group.max_iteration_duration || left <= span_of(*group.max_iteration_duration)) {
    return IterationBudget{left, CycleLimitKind::Cycle, whole};
  }
  auto per = span_of(*group.max_iteration_duration);
  return IterationBudget{per, CycleLimitKind::Iteration, per};
}

// The group is a plain pointer into the workflow's condensation, which stays valid because run
// holds the workflow. The loop succeeds when the termination condition is met, or at the cap when
// the group has no condition.
async::Task<StepResult> run_cycle_group(std::shared_ptr<RunState> run, const workflow::CycleGroup* group, async::CancellationToken abandon,
                                 std::optional<infra::CheckpointCyclePosition> resume) {
  const std::string label = fmt::format("cycle#{}", group->index);
  if (group->members.empty() || group->inner_levels.empty()) {
    co_return unexpected(RuntimeError::internal(
        fmt::format("cycle {} has {} member(s) and {} derived inner level(s); an iterable group has at least one of each",
                    label, group->members.size(), group->inner_levels.size())));
  }
  NodeFilter filter{NodeFilter::Kind::OnlyRerun, std::vector<bool>(run->workflow->node_count(), false)};
  for (workflow::NodeIndex m : group->members) {
    if (m < filter.members.size()) filter.members[m] = true;
  }
  // At least one iteration is kept, even with a history window of 0.
  const std::size_t lookback = std::max<std::uint32_t>(group->history_window, 1);
  std::vector<workflow::IterationRecord> history;
  // The extra slot is for the new record, which is pushed before the oldest is erased. The
  // reservation is capped at 64 so that a huge window does not allocate up front.
  history.reserve(std::min<std::size_t>(lookback, 64) + 1);
  // The clock starts with this call, so a resumed cycle counts its time from the resume.
  const async::TimePoint cycle_start = async::Clock::now();
  // A position recorded for another group is ignored and this one starts at 0. A position with
  // next_iteration 3 for this group skips iterations 0 to 2.
  std::uint32_t counter = resume && resume->cycle_id == group->index ? resume->next_iteration : 0;

  for (;;) {
    // The cap is tested before each pass, so a maximum of 3 runs iterations 0, 1 and 2 and stops
    // at counter 3. Without a termination condition that is the normal end; with one it is an
    // error, since the condition was never met.
    if (counter >= group->max_iterations) {
      if (!group->termination) co_return StepResult{};
      co_return unexpected(RuntimeError(
          run_errors::CycleIterationsExhausted{label, counter, group->max_iterations, group->limit_source}));
    }
    auto budget = cycle_iteration_budget(*group, cycle_start);
    // The lambda dereferences budget, so it may be called only when a budget exists.
    auto interrupted = [&] {
      return RuntimeError(run_errors::CycleIterationInterrupted{label, counter, budget->limit, budget->configured,
                                                                IterationDisposition::Undetermined});
    };
    if (budget && budget->remaining.count() == 0) co_return unexpected(interrupted());

    workflow::CycleIterationContext ctx{elapsed_since(cycle_start), group->name, group->index, counter, group->max_iterations};
    if (!budget) {
      VERIDED_CO_TRY(r, co_await execute_level_pass(run, filter, &group->inner_levels, ctx, false, abandon));
    } else {
      // The pass gets a child token, so that a time-out abandons this iteration without cancelling
      // the token the caller passed in.
      async::CancellationToken iteration_abandon = abandon.child();
      auto r = co_await race_deadline(
          run->strand, execute_level_pass(run, filter, &group->inner_levels, ctx, false, iteration_abandon),
          async::deadline_after(budget->remaining), iteration_abandon);
      // An empty r means the deadline won the race. A cancelled run is then reported as cancelled,
      // not as over its limit. Otherwise the inner result is the pass's own, and its error ends
      // the cycle unchanged.
      if (!r) {
        if (run->cancel.is_cancelled()) co_return unexpected(run_cancelled(*run));
        co_return unexpected(interrupted());
      }
      if (!*r) co_return std::move(*r);
    }
    // Stops before the snapshot and the checkpoint once the caller has given up on these levels.
    if (abandon.is_cancelled()) co_return unexpected(RuntimeError::internal("abandoned"));

    workflow::IterationRecord snapshot;
    for (workflow::NodeIndex m : group->members) {
      // A member without outputs is left out of the record rather than entered as empty.
      if (const core::ValueMap* out = run->outputs.find(m)) snapshot.emplace(run->workflow->node_id(m), *out);
    }
    history.push_back(std::move(snapshot));
    while (history.size() > lookback) history.erase(history.begin());

    if (run->rt->config.checkpoint_policy != CheckpointPolicy::Never) {
      // The position names the iteration to run next: after iteration 2 it holds 3.
      std::uint32_t next = counter == kCounterMax ? kCounterMax : counter + 1;
      co_await checkpoint_run(run, run->workflow->levels().size(), infra::CheckpointCyclePosition{group->index, next});
    }

    if (group->termination) {
      std::optional<workflow::TerminationError> fault = workflow::termination_bounds_error(*group->termination);
      bool done = false;
      // The condition is evaluated only when its bounds are valid. A fault from either step ends
      // the cycle with an error and is never read as not done.
      if (!fault) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_since(cycle_start)).count();
        // The counter passed here is the zero-based index of the iteration just finished, so it is
        // 0 after the first pass.
        workflow::TerminationContext tctx{history, static_cast<std::uint64_t>(ms), run->rt->termination_callbacks(), counter};
        auto verdict = group->termination->evaluate(tctx);
        if (!verdict) {
          fault.emplace(std::move(verdict.error()));
        } else {
          done = *verdict;
        }
      }
      if (fault) {
        co_return unexpected(RuntimeError(run_errors::CycleTerminationFaulted{
            label, counter, std::make_shared<const workflow::TerminationError>(std::move(*fault))}));
      }
      if (done) co_return StepResult{};
    }
    if (counter != kCounterMax) ++counter;
  }
}

// An acyclic workflow takes one unfiltered pass over its levels. A cyclic one goes through the
// condensed levels in order, and the first error ends the run. The wf reference stays valid
// because run owns the workflow.
async::Task<StepResult> run_levels(std::shared_ptr<RunState> run, async::CancellationToken abandon,
                            std::optional<infra::CheckpointCyclePosition> resume) {
  const workflow::Workflow& wf = *run->workflow;
  const auto& condensation = wf.condensation();
  if (!condensation) {
    co_return co_await execute_level_pass(run, NodeFilter{}, &wf.levels(), std::nullopt, true, abandon);
  }
  for (const auto& level : condensation->levels) {
    // The pass below walks the workflow's full levels, so this filter limits it to the single
    // nodes of the current condensed level.
    NodeFilter plain{NodeFilter::Kind::Only, std::vector<bool>(wf.node_count(), false)};
    bool any = false;
    for (std::uint32_t item : level) {
      if (item >= condensation->units.size()) continue;
      const auto& unit = condensation->units[item];
      if (unit.kind == workflow::CondensedUnit::Kind::Single && unit.index < plain.members.size()) {
        plain.members[unit.index] = true;
        any = true;
      }
    }
    if (any) {
      VERIDED_CO_TRY(r, co_await execute_level_pass(run, std::move(plain), &wf.levels(), std::nullopt, false, abandon));
    }
    // The cycle groups of a level run one after another, each awaited before the next begins.
    for (std::uint32_t item : level) {
      if (item >= condensation->units.size()) continue;
      const auto& unit = condensation->units[item];
      if (unit.kind != workflow::CondensedUnit::Kind::Cycle) continue;
      if (unit.index >= condensation->cycle_groups.size()) {
        co_return unexpected(RuntimeError::internal(fmt::format(
            "condensation names cycle group CycleGroupId({}) but holds no group for it", unit.index)));
      }
      // Each group receives the same resume position, and only the group whose index matches uses
      // it.
      VERIDED_CO_TRY(r, co_await run_cycle_group(run, &condensation->cycle_groups[unit.index], abandon, resume));
    }
  }
  co_return StepResult{};
}

}  // namespace verided::engine
