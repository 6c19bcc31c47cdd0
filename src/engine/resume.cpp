// The resume entry: verifies a run's latest checkpoint against the runtime's stores and the
// workflow, then admits the run under its old run id with the checkpoint's tables.
#include "engine/resume.hpp"

#include <fmt/format.h>

#include "engine/internal/run_state.hpp"
#include "engine/terminal_transition.hpp"

namespace verided::engine {

namespace {

// The fault as the cause of CheckpointNotResumable.
class FaultError final : public ChainedError {
 public:
  explicit FaultError(infra::CheckpointFault fault) : fault_(std::move(fault)) {}
  std::string message() const override { return fault_.message(); }
  std::string debug() const override { return fault_.debug(); }

 private:
  infra::CheckpointFault fault_;
};

// A refusal names the checkpoint; before one is found it names the one asked for.
constexpr std::string_view kLatest = "latest";

// The field carries a detail that depends on the kind: the store's own message for the two
// unreadable kinds, the kill time for KilledByOperator, and nothing for NoCheckpointStore and
// CheckpointAbsent.
RuntimeError refused(const std::string& run_id, std::string_view checkpoint_id, ResumeRefusal::Kind kind,
                     std::string field = {}) {
  return run_errors::ResumeRefused{run_id, std::string(checkpoint_id), ResumeRefusal{kind, std::move(field)}};
}

}  // namespace

// The checks go from format to content and the first fault found is returned. Once the version
// tests have passed, the presence of a gate record is enough to tell the two formats apart.
std::optional<infra::CheckpointFault> judge_checkpoint(const infra::WorkflowCheckpoint& checkpoint, const workflow::Workflow& workflow) {
  if (checkpoint.version != 1 && checkpoint.version != 2) return infra::CheckpointFault::unsupported_version(checkpoint.version);
  // Version 1 must come without a gate record and version 2 with one. Version 1 with a record
  // compares true with true, version 2 without one compares false with false, and both are faults.
  if ((checkpoint.version == 1) == checkpoint.gate_record.has_value()) return infra::CheckpointFault::version_field_mismatch();
  if (checkpoint.gate_record) {
    auto named = [&](const std::string& id) -> std::optional<infra::CheckpointFault> {
      if (!workflow.index_of(id)) return infra::CheckpointFault::inconsistent_record(id);
      return std::nullopt;
    };
    for (const auto& [id, reason] : checkpoint.gate_record->skipped) {
      if (auto fault = named(id)) return fault;
      // A node cannot be both skipped and completed, or the seed built by resume would hold
      // outputs and a skip reason under the same id.
      if (checkpoint.completed_nodes.contains(id)) return infra::CheckpointFault::inconsistent_record(id);
      // A transitive skip refers to a second node through via, so that id has to exist in the
      // workflow too.
      if (reason.kind == infra::SkipReason::Kind::TransitivelyGated) {
        if (auto fault = named(reason.via)) return fault;
      }
    }
    for (const auto& id : checkpoint.gate_record->inert_gates.ids) {
      if (auto fault = named(id)) return fault;
    }
    return std::nullopt;
  }
  // Format 1: every node of the levels below the checkpoint's level must have completed.
  const auto& levels = workflow.levels();
  // current_level is exclusive: at 2, levels 0 and 1 are checked. The test against levels.size()
  // keeps a larger recorded level from indexing past the end.
  for (std::size_t level = 0; level < levels.size() && level < checkpoint.current_level; ++level) {
    for (workflow::NodeIndex index : levels[level]) {
      std::string id(workflow.node_id(index).view());
      if (!checkpoint.completed_nodes.contains(id)) return infra::CheckpointFault::predates_gate_record(std::move(id));
    }
  }
  return std::nullopt;
}

// Every refusal returns before start_run, so a refused resume starts no run. The inputs come from
// the checkpoint, not from the caller.
async::Task<RunResult> Runtime::resume(std::shared_ptr<const workflow::Workflow> workflow, std::string run_id, ExecuteOpts opts) {
  // The coroutine holds its own shared pointer, so the implementation stays alive across the
  // awaits below.
  std::shared_ptr<Impl> rt = impl_;
  RunServices services = rt->run_services();
  if (!services.checkpoints) co_return unexpected(refused(run_id, kLatest, ResumeRefusal::Kind::NoCheckpointStore));

  auto load = services.checkpoints->load_latest(run_id);
  auto loaded = co_await std::move(load);
  if (!loaded) {
    co_return unexpected(
        refused(run_id, kLatest, ResumeRefusal::Kind::CheckpointStoreUnreadable, loaded.error().message()));
  }
  // The result wraps an optional: the test above catches a store that failed, this one a store
  // that answered but has no checkpoint for the run.
  if (!*loaded) co_return unexpected(refused(run_id, kLatest, ResumeRefusal::Kind::CheckpointAbsent));
  infra::WorkflowCheckpoint checkpoint = std::move(**loaded);

  // A checkpoint of another workflow would pass its nodes' outputs off as this one's.
  const std::string& hash = rt->workflow_facts(workflow)->hash(*workflow);
  // This comes before judge_checkpoint, which looks ids up in this workflow and can only judge a
  // checkpoint that belongs to it.
  if (checkpoint.workflow_hash != hash) {
    co_return unexpected(RuntimeError::internal(
        fmt::format("refusing to resume run_id {}: checkpoint {} was taken for workflow hash {}, not {}", run_id,
                    checkpoint.checkpoint_id, checkpoint.workflow_hash, hash)));
  }
  if (auto fault = judge_checkpoint(checkpoint, *workflow)) {
    co_return unexpected(RuntimeError(run_errors::CheckpointNotResumable{
        run_id, checkpoint.checkpoint_id, checkpoint.version, std::make_shared<FaultError>(std::move(*fault))}));
  }

  if (services.executions) {
    auto get = services.executions->get(run_id);
    auto record = co_await std::move(get);
    if (!record) {
      co_return unexpected(refused(run_id, checkpoint.checkpoint_id, ResumeRefusal::Kind::ExecutionRecordUnreadable,
                                   record.error().message()));
    }
    if (*record) {
      // The stamps are compared as text, which orders them correctly only while both use the same
      // fixed-width format. For a checkpoint stamped at second 05, a kill at 05 or 06 refuses the
      // resume and one at 04 does not.
      auto killed = (*record)->metadata.find(std::string(kRunKilledAtKey));
      // Whole-second texts: a kill in the checkpoint's own second may have followed it.
      if (killed != (*record)->metadata.end() && killed->second >= checkpoint.created_at) {
        co_return unexpected(
            refused(run_id, checkpoint.checkpoint_id, ResumeRefusal::Kind::KilledByOperator, killed->second));
      }
    }
  }

  auto seed = std::make_shared<ResumeSeed>();
  // The outputs are moved out, so the checkpoint's completed_nodes must not be read for values
  // after this loop.
  for (auto& [id, outputs] : checkpoint.completed_nodes) seed->outputs.emplace(id, std::move(outputs));
  if (checkpoint.gate_record) {
    for (const auto& [id, reason] : checkpoint.gate_record->skipped) seed->skipped.emplace(id, reason);
    seed->inert_gates = checkpoint.gate_record->inert_gates;
  } else {
    seed->inert_gates = InertGates::incomplete_below_resume({});
  }
  seed->cycle_position = checkpoint.cycle_position;
  auto run = start_run(std::move(rt), std::move(workflow), std::move(checkpoint.workflow_inputs), std::move(run_id),
                       opts, std::move(seed));
  co_return co_await std::move(run);
}

}  // namespace verided::engine
