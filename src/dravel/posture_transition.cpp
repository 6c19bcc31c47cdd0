// Posture transitions of a loaded trust project.
#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "core/result_try.hpp"
#include "dravel/record_json.hpp"
#include "dravel/write_locks.hpp"
#include "observability/diag.hpp"
#include "vrix/legacy.hpp"

namespace verided::dravel {

namespace posture_transition_ops {

constexpr std::string_view kTarget = "dravel::project";
constexpr std::string_view kEvidenceSource = "trust_project.transition_posture";

core::UtcNanos utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The posture store counts from 1; its 0 means no posture.
PostureRank store_rank(vrix::TrustLevel level) { return static_cast<PostureRank>(static_cast<int>(level) + 1); }

// The form written into records, the manifest and refusals; posture_level compares against the
// same names, so it can read back what transition_posture stored.
std::string level_text(vrix::TrustLevel level) { return std::string(vrix::json_name(level)); }

using TransitionTask = async::Task<Result<void, vrix::VrixError>>;

// Drives the state machine's verdict to completion on the calling thread: inside the
// caller's runtime when there is one, else on a private caller-driven runtime that is gone
// before this returns (no thread is started).
DravelResult<Result<void, vrix::VrixError>> drive_transition(vrix::PostureSystem& machine, vrix::TrustLevel target,
                                                             std::string reason) {
  try {
    // With a runtime already current on this thread the task is driven there, and no private one
    // is created.
    if (async::Runtime* current = async::Runtime::current()) {
      TransitionTask task = machine.transition_to(target, std::move(reason));
      return current->block_on(std::move(task));
    }
    async::RuntimeOptions options;
    options.flavour = async::RuntimeFlavour::SingleThread;
    options.caller_driven = true;
    auto runtime = async::Runtime::create(std::move(options));
    if (!runtime) {
      return unexpected(DravelError::text(DravelError::Kind::Vrix,
                                          fmt::format("failed to create the posture runtime: {}", runtime.error().message)));
    }
    TransitionTask task = machine.transition_to(target, std::move(reason));
    Result<void, vrix::VrixError> verdict = (*runtime)->block_on(std::move(task));
    (*runtime)->shutdown();
    // The result has two layers: the outer one fails when the runtime cannot be created or
    // something throws, while the machine's own refusal travels inside as the verdict. Callers
    // must look at both.
    return verdict;
  } catch (const std::exception& e) {
    return unexpected(
        DravelError::text(DravelError::Kind::Vrix, fmt::format("failed to create the posture runtime: {}", e.what())));
  }
}

// The one-step check of the default transition map.
DravelResult<void> check_move(vrix::TrustLevel from, vrix::TrustLevel to, std::string_view reason) {
  // A throwaway machine placed at `from` and asked for its verdict only, so the project's own
  // posture is untouched whether the move is allowed or not.
  vrix::PostureSystem machine(from);
  VERIDED_TRY(verdict, drive_transition(machine, to, std::string(reason)));
  if (!*verdict) return unexpected(DravelError::invalid_posture_transition(level_text(from), level_text(to)));
  return {};
}

// Cooling-off refusals read as a refused move; any other store failure keeps its text.
DravelResult<void> check_store_upgrade(TrustProject& project, vrix::TrustLevel from, vrix::TrustLevel to) {
  // The project name serves as the tenant and the author as the agent. No trust token is passed,
  // so once a recovery is on record the store refuses a raise however long ago the recovery was.
  auto allowed = project.posture_store->check_upgrade(project.manifest.project_name, project.manifest.author,
                                                      store_rank(to), std::nullopt);
  if (allowed) return {};
  const auto kind = allowed.error().kind();
  if (kind == PostureStoreError::Kind::CoolingOffActive || kind == PostureStoreError::Kind::TrustedTimeUnavailable) {
    return unexpected(DravelError::invalid_posture_transition(level_text(from), level_text(to)));
  }
  return unexpected(DravelError::text(DravelError::Kind::PostureStoreFailed, allowed.error().to_string()));
}

// The canonical hash of this object is what the anchor signs, so its keys and texts are part of
// the anchor's identity. The same object goes to the posture store as the evidence details.
Json transition_record(vrix::TrustLevel from, vrix::TrustLevel to, std::string_view reason) {
  return OrderedObject()
      .add_text("from", level_text(from))
      .add_text("to", level_text(to))
      .add_text("reason", reason)
      .take();
}

// Copies a finished move to the posture store. It returns nothing because the anchor and manifest
// are already on disk by then: a store failure is logged and the transition still succeeds.
void write_through(TrustProject& project, vrix::TrustLevel to, const Json& record) {
  const ProjectManifest& m = project.manifest;
  PostureEvidence evidence = PostureEvidence::create(m.project_name, m.author, std::string(kEvidenceSource),
                                                     EvidenceKind{EvidenceKindTag::PostureTransition, {}}, record);
  auto stored = project.posture_store->record_posture(m.project_name, m.author, store_rank(to), std::move(evidence),
                                                      std::nullopt);
  if (stored) return;
  const std::string message = "PostureStore.record_posture failed; manifest + audit anchor still authoritative";
  observability::emit(observability::Level::Warn, kTarget, message,
                      {{"target", "dravel.posture_store"},
                       {"error", stored.error().to_string()},
                       {"tenant_id", m.project_name},
                       {"agent_id", m.author}});
}

}  // namespace posture_transition_ops

std::optional<vrix::TrustLevel> TrustProject::posture_level() const {
  if (!manifest.trust_posture) return std::nullopt;
  const std::string& text = *manifest.trust_posture;
  // Ranks 0 to 4 cover the five levels; store_rank shifts the same numbers to 1 to 5 for the
  // store.
  for (int rank = 0; rank <= 4; ++rank) {
    const auto level = static_cast<vrix::TrustLevel>(rank);
    const std::string name(vrix::json_name(level));
    std::string lower = name;
    // Expects an upper-case ASCII first letter: 'F' is 70, and 70 - 65 + 97 gives 102, which is
    // 'f'. Only that letter changes, so a name written wholly in capitals is not recognised.
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    if (text == name || text == lower) return level;
  }
  // Unknown text reads the same as no posture at all; transition_posture then starts from
  // Supervised in both cases.
  return std::nullopt;
}

DravelResult<void> TrustProject::transition_posture(vrix::TrustLevel target, std::string_view reason) {
  using namespace posture_transition_ops;
  const vrix::TrustLevel seen = posture_level().value_or(vrix::TrustLevel::Supervised);
  if (target == seen) return {};
  // Tested after the no-change return, so naming the level already held succeeds without a signing
  // key.
  if (!operational_signer) return unexpected(missing_operational_key("record a posture transition"));
  // A first check without the locks, so a move that is plainly not allowed is refused before
  // waiting for other writers.
  if (auto allowed = check_move(seen, target, reason); !allowed) return allowed;
  return under_write_locks(*this, [&]() -> DravelResult<void> {
    // The level read before the reload may be stale: another writer may have moved the
    // posture meanwhile, and the one-step check must hold against the level on disk.
    const vrix::TrustLevel from = posture_level().value_or(vrix::TrustLevel::Supervised);
    // Another writer already reached the target; a second anchor for the same move would record
    // nothing new.
    if (target == from) return {};
    if (from != seen) {
      if (auto allowed = check_move(from, target, reason); !allowed) return allowed;
    }
    if (auto allowed = check_store_upgrade(*this, from, target); !allowed) return allowed;
    const Json record = transition_record(from, target, reason);
    const std::string record_hash = canonical_hash_hex(record);
    // The parent is read under the locks, so the new anchor follows the newest one. It also enters
    // the id, which lets the same move made later, on another tip, get an id of its own.
    const std::optional<std::string> parent = chain_tip;
    const std::string anchor_id = derive_anchor_id("anc-posture-", record_hash, parent);
    VERIDED_TRY(signature, sign_with_operational_key(operational_signer, record_hash));
    const AnchorRecord anchor{anchor_id,   "posture_transition",  parent, fmt::format("posture-{}-to-{}", level_text(from), level_text(target)),
                              record_hash, std::move(*signature), utc_now()};
    // The anchor is written before the manifest that names it. A stop between the two leaves a
    // manifest that lags behind the anchors, and loading takes the tip from the anchors anyway.
    if (auto w = write_json_record(trust_dir / "anchors" / (anchor_id + ".json"), anchor); !w) return w;
    manifest.trust_posture = level_text(target);
    manifest.anchor_count += 1;
    manifest.last_anchor_id = anchor_id;
    manifest.updated_at = utc_now();
    if (auto w = write_json_record(trust_dir / "manifest.json", manifest); !w) return w;
    // Moved only after both files are written, because the next anchor takes this value as its
    // parent.
    chain_tip = anchor_id;
    write_through(*this, target, record);
    return {};
  });
}

}  // namespace verided::dravel
