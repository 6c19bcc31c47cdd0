// Posture transitions, shadow mode, repair and migration on real trust directories.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "async/runtime.hpp"
#include "core/digest.hpp"
#include "dravel/anchor_chain.hpp"
#include "dravel/anchors.hpp"
#include "dravel/delegation.hpp"
#include "dravel/locking.hpp"
#include "dravel/maintenance.hpp"
#include "dravel/record_json.hpp"
#include "dravel/records.hpp"
#include "dravel/report.hpp"
#include "observability/diag.hpp"
#include "vrix/keys.hpp"

namespace verided::dravel::project_ops_test {
namespace {

namespace fs = std::filesystem;
using vrix::TrustLevel;

// Each test's directory under its own prefix, so leftovers name the suite that made them.
struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("dravel-ops") {}
};

using test_support::slurp;
using test_support::spill;

// A directory that does not exist counts as zero, so tests can ask about one that was perhaps
// never created. Subdirectories are counted as entries too.
std::size_t file_count(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Text that is not a valid signature gives false instead of stopping the test. Callers pass a hash
// as the message, and its hex text is what was signed, not the bytes it stands for.
bool signature_verifies(const std::string& signature_hex, const vrix::PublicKey& key, std::string_view message) {
  auto signature = vrix::Signature::from_hex(signature_hex);
  return signature && vrix::keys::verify_signature(*signature, key, message).has_value();
}

// Builds a real project in a temporary directory. State lives in two places, project.manifest in
// memory and manifest.json on disk, and several tests make them differ on purpose. The directory
// is declared first because root is derived from it, and so it also outlives the project when the
// fixture is destroyed.
struct ProjectFixture {
  TempDir dir;
  fs::path root = dir.path / "proj";
  TrustProject project;

  explicit ProjectFixture(std::optional<ConstraintEnvelope> envelope = std::nullopt, std::string author = "alice") {
    auto created = TrustProject::create(root, "demo", std::move(author), std::move(envelope));
    // The text after << is evaluated only when the check fails, so error() is not called on a
    // success.
    EXPECT_TRUE(created.has_value()) << created.error().to_string();
    project = std::move(*created);
  }
  // Read from disk on each call, so it needs keys/authority.pub to be there still.
  vrix::PublicKey authority() const { return *vrix::keys::public_key_from_hex(slurp(root / "keys/authority.pub")); }
  // A second handle on the directory: no authority signer, the operational one bound on request.
  TrustProject loaded(bool with_operational_key) const {
    auto handle = TrustProject::load_from_dir(root, authority());
    EXPECT_TRUE(handle.has_value()) << handle.error().to_string();
    // Borrows the signer of the fixture's project. A handle without it can read and verify, but is
    // refused when an operation has to sign an anchor.
    if (with_operational_key) EXPECT_TRUE(handle->set_operational_signer(*project.operational_signer).has_value());
    return std::move(*handle);
  }
  // Anchor files are named after their id. The result is dereferenced unchecked, so the record
  // must exist and be readable.
  AnchorRecord anchor(const std::string& id) const {
    return *read_json_record<AnchorRecord>(root / "anchors" / (id + ".json"));
  }
  ProjectManifest manifest_on_disk() const { return *read_json_record<ProjectManifest>(root / "manifest.json"); }
  // Sets memory and disk together without making a transition: no anchor is written and the counts
  // stay as they were. An empty optional removes the level. A failed ASSERT here leaves only this
  // helper, not the test that called it.
  void set_posture_on_disk(std::optional<std::string> posture) {
    project.manifest.trust_posture = posture;
    ASSERT_TRUE(write_json_record(root / "manifest.json", project.manifest).has_value());
  }
};

// ---- posture transitions -------------------------------------------------------------------

TEST(PostureTransition, OneStepMovesAreAnchoredAndWrittenThrough) {
  ProjectFixture f;
  // Taken before the move, because the transition advances the tip and the new anchor must name
  // the old one as its parent.
  const std::optional<std::string> tip_before = f.project.chain_tip;
  ASSERT_TRUE(f.project.transition_posture(TrustLevel::Autonomous, "earned").has_value());
  const ProjectManifest m = f.manifest_on_disk();
  EXPECT_EQ(m.trust_posture, "Autonomous");
  EXPECT_EQ(m.anchor_count, 1u);
  ASSERT_TRUE(m.last_anchor_id);
  // The tip in memory and the last anchor on disk must agree, or the next anchor would be linked
  // to the wrong parent.
  EXPECT_EQ(f.project.chain_tip, m.last_anchor_id);
  const AnchorRecord a = f.anchor(*m.last_anchor_id);
  EXPECT_EQ(a.anchor_type, "posture_transition");
  EXPECT_EQ(a.record_id, "posture-Supervised-to-Autonomous");
  EXPECT_EQ(a.parent_anchor_id, tip_before);
  // Rebuilt from the expected values instead of read back, so the stored hash is checked against
  // an independent one.
  const Json record = OrderedObject().add_text("from", "Supervised").add_text("to", "Autonomous").add_text("reason", "earned").take();
  EXPECT_EQ(a.record_hash, canonical_hash_hex(record));
  // The same move on the same tip names the same anchor.
  EXPECT_EQ(a.anchor_id, derive_anchor_id("anc-posture-", a.record_hash, tip_before));
  EXPECT_EQ(a.anchor_id.rfind("anc-posture-", 0), 0u);
  // The prefix has 12 characters and the part derived from hash and tip has 12 more, 24 in all.
  EXPECT_EQ(a.anchor_id.size(), std::string("anc-posture-").size() + 12);
  // Anchors are signed with the operational key; the authority key is for constraint envelopes.
  EXPECT_TRUE(signature_verifies(a.signature, f.project.operational_public_key, a.record_hash));
  // The values given to create serve as tenant and agent in the store, where Autonomous is rank 4.
  EXPECT_EQ(*f.project.posture_store->current_posture("demo", "alice"), 4);
  EXPECT_TRUE(f.project.verify()->is_valid);
}

TEST(PostureTransition, RefusedAndEmptyMovesWriteNothing) {
  struct Case {
    std::optional<std::string> stored;
    TrustLevel target;
    std::string error;  // empty: success without a write
  };
  // A move may cross one level, up or down. A missing level counts as Supervised, which puts Full
  // two levels away and makes a move to Supervised no move at all.
  const std::vector<Case> cases = {
      {std::nullopt, TrustLevel::Full, "invalid posture transition from Supervised to Full"},
      {std::nullopt, TrustLevel::Supervised, ""},
      {"Full", TrustLevel::Untrusted, "invalid posture transition from Full to Untrusted"},
      {"Untrusted", TrustLevel::Supervised, "invalid posture transition from Untrusted to Supervised"},
      {"autonomous", TrustLevel::Autonomous, ""},  // lower-case names are read
      {"AUTONOMOUS", TrustLevel::Supervised, ""},  // any other spelling counts as Supervised
  };
  for (const Case& c : cases) {
    ProjectFixture f;
    f.set_posture_on_disk(c.stored);
    const std::string before = slurp(f.root / "manifest.json");
    auto moved = f.project.transition_posture(c.target, "r");
    if (c.error.empty()) {
      EXPECT_TRUE(moved.has_value()) << moved.error().to_string();
    } else {
      ASSERT_FALSE(moved.has_value());
      EXPECT_EQ(moved.error().to_string(), c.error);
    }
    // Compared byte for byte, so even a rewrite with a new update time would be noticed. A
    // lower-case level is therefore accepted but not put into its usual spelling.
    EXPECT_EQ(slurp(f.root / "manifest.json"), before);
    EXPECT_EQ(file_count(f.root / "anchors"), 0u);
  }
  ProjectFixture f;
  f.set_posture_on_disk("Supervised");
  TrustProject keyless = f.loaded(false);
  EXPECT_TRUE(keyless.transition_posture(TrustLevel::Supervised, "r").has_value());  // no key needed for no move
  // The same handle that passed above now fails, because the key is asked for only once a real
  // move has been established.
  auto refused = keyless.transition_posture(TrustLevel::Autonomous, "r");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DravelError::Kind::KeyNotFound);
  EXPECT_NE(refused.error().to_string().find("record a posture transition"), std::string::npos);
}

TEST(PostureTransition, SuccessiveMovesChainAndTheLevelOnDiskDecides) {
  ProjectFixture f;
  f.set_posture_on_disk("Untrusted");
  ASSERT_TRUE(f.project.transition_posture(TrustLevel::Restricted, "one").has_value());
  // Copied out before the second move, which replaces the tip.
  const std::string first = *f.project.chain_tip;
  ASSERT_TRUE(f.project.transition_posture(TrustLevel::Supervised, "two").has_value());
  const AnchorRecord second = f.anchor(*f.project.chain_tip);
  EXPECT_EQ(second.parent_anchor_id, first);
  EXPECT_EQ(second.record_id, "posture-Restricted-to-Supervised");
  EXPECT_EQ(f.manifest_on_disk().anchor_count, 2u);

  // A stale level in memory must not authorise a two-level jump: the level re-read under
  // the lock decides.
  ProjectFixture g;
  // Memory says Autonomous, from which Full is one level up. Disk says Supervised, from which it
  // is two, and the error must name the level from disk.
  g.set_posture_on_disk("Supervised");
  g.project.manifest.trust_posture = "Autonomous";
  auto jump = g.project.transition_posture(TrustLevel::Full, "stale");
  ASSERT_FALSE(jump.has_value());
  EXPECT_EQ(jump.error().to_string(), "invalid posture transition from Supervised to Full");
  EXPECT_EQ(file_count(g.root / "anchors"), 0u);
  EXPECT_EQ(g.manifest_on_disk().trust_posture, "Supervised");
}

TEST(PostureTransition, PostureStoreGatesAndWriteThroughFailures) {
  {
    ProjectFixture f;
    // After a recovery the store wants trusted time before it allows a raise. Its refusal reaches
    // the caller as an ordinary invalid transition, even though Supervised to Autonomous is a
    // single level.
    auto recovered = f.project.posture_store->record_recovery(
        "demo", "alice", 3, RestoreReceipt{"r", "ops", "s"}, core::UtcNanos{},
        PostureEvidence::create("demo", "alice", "test", EvidenceKind{}, Json()));
    ASSERT_TRUE(recovered.has_value());
    auto refused = f.project.transition_posture(TrustLevel::Autonomous, "too soon");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "invalid posture transition from Supervised to Autonomous");
    EXPECT_TRUE(f.project.transition_posture(TrustLevel::Restricted, "down is fine").has_value());
  }
  {
    // The empty author becomes an empty agent id. Unlike the refusal above, this store error keeps
    // its own text, and no anchor exists afterwards because the store is asked before anything is
    // written.
    ProjectFixture f(std::nullopt, "");
    auto refused = f.project.transition_posture(TrustLevel::Autonomous, "r");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "posture store error: agent_id must not be empty");
    EXPECT_EQ(file_count(f.root / "anchors"), 0u);
  }
  {
    // A store that accepts the check but fails the write-through: the transition stands.
    struct FailingStore final : PostureStore {
      InMemoryPostureStore inner;
      PostureStoreResult<void> record_posture(std::string_view, std::string_view, PostureRank, PostureEvidence,
                                              const std::optional<vrix::TrustClockToken>&) override {
        return unexpected(PostureStoreError::of(PostureStoreError::Kind::Io, "disk full"));
      }
      // Everything except the write is forwarded to a working store, so the check before the
      // transition passes and only the last step fails.
      PostureStoreResult<PostureRank> posture_at(std::string_view t, std::string_view a, core::UtcNanos at) const override { return inner.posture_at(t, a, at); }
      PostureStoreResult<PostureRank> current_posture(std::string_view t, std::string_view a) const override { return inner.current_posture(t, a); }
      PostureStoreResult<std::vector<PostureHistoryEntry>> history(std::string_view t, std::string_view a, core::UtcNanos f, core::UtcNanos to, std::size_t l) const override { return inner.history(t, a, f, to, l); }
      PostureStoreResult<void> append_evidence(PostureEvidence e) override { return inner.append_evidence(std::move(e)); }
      PostureStoreResult<void> record_recovery(std::string_view t, std::string_view a, PostureRank p, RestoreReceipt r, core::UtcNanos at, PostureEvidence e) override { return inner.record_recovery(t, a, p, std::move(r), at, std::move(e)); }
      PostureStoreResult<std::optional<core::UtcNanos>> latest_recovery(std::string_view t, std::string_view a) const override { return inner.latest_recovery(t, a); }
      PostureStoreResult<void> check_upgrade(std::string_view t, std::string_view a, PostureRank p, const std::optional<vrix::TrustClockToken>& k) override { return inner.check_upgrade(t, a, p, k); }
      PostureStoreResult<PostureRank> posture(std::string_view t, std::string_view a) const override { return inner.posture(t, a); }
    };
    ProjectFixture f;
    f.project.posture_store = std::make_shared<FailingStore>();
    // Installed just around the call, so the single captured event must come from this transition.
    auto sink = observability::CaptureSink::install(observability::Level::Warn);
    EXPECT_TRUE(f.project.transition_posture(TrustLevel::Autonomous, "r").has_value());
    sink->uninstall();
    // Manifest and anchor are the authoritative record. The failed store write is logged as a
    // warning and the caller still gets success, so the store may lag behind the manifest.
    EXPECT_EQ(f.manifest_on_disk().trust_posture, "Autonomous");
    EXPECT_EQ(file_count(f.root / "anchors"), 1u);
    const auto events = sink->events_for("dravel::project");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "PostureStore.record_posture failed; manifest + audit anchor still authoritative");
    EXPECT_EQ(*events[0].field("target"), "dravel.posture_store");
    EXPECT_EQ(*events[0].field("error"), "posture store I/O error: disk full");
    EXPECT_EQ(*events[0].field("tenant_id"), "demo");
    EXPECT_EQ(*events[0].field("agent_id"), "alice");
  }
}

// On Linux /proc/self/task holds one entry for each thread of the process, so the number of
// entries is the number of threads.
std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Awaits nothing: the whole transition runs as a blocking call on the thread that runs the task.
// The raw pointer is good because block_on does not return before the task is done.
async::Task<bool> move_posture_inside(TrustProject* project, TrustLevel target) {
  auto moved = project->transition_posture(target, "inside a runtime");
  co_return moved.has_value();
}

TEST(PostureTransition, DrivenOnTheCallersThreadOrInsideItsRuntime) {
  ProjectFixture f;
  const std::size_t before = thread_count();
  ASSERT_TRUE(f.project.transition_posture(TrustLevel::Autonomous, "r").has_value());
  EXPECT_EQ(thread_count(), before);  // no thread outlives the call
  // Inside a runtime the transition must finish without waiting for other work on that same
  // runtime. The single-threaded flavour is the hard case, as the task already occupies the
  // thread.
  for (auto flavour : {async::RuntimeFlavour::MultiThread, async::RuntimeFlavour::SingleThread}) {
    async::RuntimeOptions options;
    options.flavour = flavour;
    options.worker_threads = 2;
    auto runtime = async::Runtime::create(options);
    ASSERT_TRUE(runtime.has_value());
    // Alternates between two neighbouring levels, so each round makes a real move of one step. The
    // first round goes down to Supervised and the second back up; a fixed target would turn one of
    // them into a move that does nothing.
    const TrustLevel target = f.project.posture_level() == TrustLevel::Autonomous ? TrustLevel::Supervised
                                                                                 : TrustLevel::Autonomous;
    EXPECT_TRUE((*runtime)->block_on(move_posture_inside(&f.project, target)));
    EXPECT_EQ(f.project.posture_level(), target);
    (*runtime)->shutdown();
  }
}

// ---- shadow mode ---------------------------------------------------------------------------

ConstraintEnvelope production() {
  ConstraintEnvelope e;
  e.operational.blocked_actions = {"drop"};
  return e;
}
ConstraintEnvelope tighter() {
  // Adds one blocked action and removes none, which makes it a valid candidate for the production
  // envelope. The extra "deploy" is the action on which the two later disagree.
  ConstraintEnvelope e = production();
  e.operational.blocked_actions.push_back("deploy");
  return e;
}

// Files that cannot be read are skipped. The order follows the directory and is not defined, so
// callers use an index only after checking that there is exactly one match.
std::vector<AnchorRecord> anchors_of_type(const fs::path& root, std::string_view type) {
  std::vector<AnchorRecord> out;
  for (const auto& entry : fs::directory_iterator(root / "anchors")) {
    auto a = read_json_record<AnchorRecord>(entry.path());
    if (a && a->anchor_type == type) out.push_back(*a);
  }
  return out;
}

TEST(ShadowMode, EnableRefusalsComeBeforeAnyWrite) {
  {
    ProjectFixture f;
    auto refused = f.project.enable_shadow(tighter());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(),
              "constraint violation: cannot enable shadow mode: no production constraint envelope configured");
  }
  ProjectFixture f(production());
  // An empty envelope no longer blocks "drop", so it is looser than production.
  auto looser = f.project.enable_shadow(ConstraintEnvelope{});
  ASSERT_FALSE(looser.has_value());
  EXPECT_EQ(looser.error().to_string(),
            "constraint violation: candidate envelope must be tighter than or equal to production envelope");
  // This handle can sign anchors, so the refusal is about the authority key alone, which signs the
  // candidate.
  TrustProject loaded = f.loaded(true);
  auto no_authority = loaded.enable_shadow(tighter());
  ASSERT_FALSE(no_authority.has_value());
  EXPECT_EQ(no_authority.error().to_string(),
            "key not found: cannot enable shadow mode: the OUT-OF-BAND authority signing key is not available in "
            "this loaded project. Re-signing a constraint envelope requires the authority keypair, whose private half "
            "is deliberately NOT persisted in the trust dir. Perform this operation in the "
            "same process that created the project, or supply the authority signer (issuance-key follow-up).");
  // Checked after both refusals on this project, so neither may have left a directory or an anchor
  // behind.
  EXPECT_FALSE(fs::exists(f.root / "shadow"));
  EXPECT_EQ(file_count(f.root / "anchors"), 0u);
}

TEST(ShadowMode, EnableWritesSignedCandidateAndAnchorThenDisableReports) {
  ProjectFixture f(production());
  ASSERT_TRUE(f.project.enable_shadow(tighter()).has_value());
  const fs::path shadow = f.root / "shadow";
  EXPECT_TRUE(fs::is_directory(shadow / "records"));
  EXPECT_EQ(slurp(shadow / "config.json"), pretty_text(ShadowConfig{}.to_tree()));
  EXPECT_EQ(slurp(shadow / "candidate_envelope.json"), tighter().to_pretty_json());
  // The signature covers the hash of the envelope, not the text of the JSON file, and is made with
  // the authority key.
  EXPECT_TRUE(signature_verifies(slurp(shadow / "candidate_envelope.sig"), f.authority(), tighter().envelope_hash()));
  auto enabled = anchors_of_type(f.root, "shadow_enabled");
  ASSERT_EQ(enabled.size(), 1u);
  const std::string hash = tighter().envelope_hash();
  EXPECT_EQ(enabled[0].record_id, "shadow-enable-" + hash.substr(0, 12));
  EXPECT_EQ(enabled[0].record_hash, canonical_hash_hex(OrderedObject()
                                                           .add_text("action", "shadow_enabled")
                                                           .add_text("candidate_envelope_hash", hash)
                                                           .take()));
  // Enabling extends the same chain as posture moves, so the manifest must point at this anchor.
  EXPECT_EQ(f.manifest_on_disk().last_anchor_id, enabled[0].anchor_id);

  // A second enable replaces the candidate and its records, with a warning and a second anchor.
  auto sink = observability::CaptureSink::install(observability::Level::Warn);
  // Enabling the same candidate again is not skipped: the records collected so far are lost. Both
  // anchors describe the same action and hash, yet the count of two files below means that their
  // ids must differ.
  ASSERT_TRUE(f.project.enable_shadow(tighter()).has_value());
  sink->uninstall();
  ASSERT_EQ(sink->events_for("dravel::project").size(), 1u);
  EXPECT_EQ(sink->events_for("dravel::project")[0].message, "replacing active shadow enforcer; previous records discarded");
  EXPECT_EQ(anchors_of_type(f.root, "shadow_enabled").size(), 2u);

  // A fresh load brings shadow mode back; without the operational key it cannot be switched off.
  TrustProject keyless = f.loaded(false);
  ASSERT_TRUE(keyless.shadow);
  auto refused = keyless.disable_shadow();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_string().find("disable shadow mode"), std::string::npos);
  // A refused disable must leave shadow mode running in that handle, not half switched off.
  EXPECT_TRUE(keyless.shadow);

  // Only the candidate blocks "deploy", so this is a divergence, while "read" is allowed by both.
  // One of two gives the rate of 0.5 expected in the anchor below.
  f.project.shadow->evaluate("deploy", EnforcementContext{});
  f.project.shadow->evaluate("read", EnforcementContext{});
  auto report = f.project.disable_shadow();
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  // There are two layers: the outer result tells whether the call failed, the inner optional
  // whether there was a shadow run to report on.
  ASSERT_TRUE(*report);
  EXPECT_EQ((*report)->total_evaluated, 2u);
  EXPECT_EQ((*report)->divergent_count, 1u);
  EXPECT_FALSE(f.project.shadow);
  EXPECT_FALSE(f.project.shadow_candidate);
  EXPECT_FALSE(fs::exists(shadow));
  auto disabled = anchors_of_type(f.root, "shadow_disabled");
  ASSERT_EQ(disabled.size(), 1u);
  const Json record = OrderedObject()
                          .add_text("action", "shadow_disabled")
                          .add("total_evaluated", Json(2))
                          .add("divergent_count", Json(1))
                          .add_float("divergence_rate", 0.5)
                          .add_text("recommendation", "Keep")
                          .take();
  EXPECT_EQ(disabled[0].record_hash, canonical_hash_hex(record));
  // The id comes from the hash of this record, whereas enabling and promoting use the hash of the
  // envelope.
  EXPECT_EQ(disabled[0].record_id, "shadow-disable-" + canonical_hash_hex(record).substr(0, 12));
  EXPECT_FALSE(f.loaded(false).shadow);

  // Off: no report, nothing written.
  const std::size_t anchors = file_count(f.root / "anchors");
  auto none = f.project.disable_shadow();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
  EXPECT_EQ(file_count(f.root / "anchors"), anchors);
  EXPECT_TRUE(f.project.verify()->is_valid);
}

TEST(ShadowMode, AnUncompilableCandidateIsStoredButNotInstalled) {
  ProjectFixture f(production());
  ConstraintEnvelope broken = tighter();
  // An unclosed bracket is not a valid regular expression. The candidate is still tighter than
  // production, so it passes that check and fails only when the enforcer is built.
  broken.data_access.blocked_patterns = {"[unclosed"};
  auto enabled = f.project.enable_shadow(broken);
  ASSERT_FALSE(enabled.has_value());
  EXPECT_NE(enabled.error().to_string().find("[unclosed"), std::string::npos) << enabled.error().to_string();
  EXPECT_FALSE(f.project.shadow);
  // The failure comes after the candidate was stored and before the anchor is written, so the
  // chain never claims that shadow mode was enabled.
  EXPECT_EQ(f.project.shadow_candidate, broken);
  EXPECT_TRUE(anchors_of_type(f.root, "shadow_enabled").empty());
  // The next load finds the files but cannot build the enforcer, and clears them away.
  TrustProject reloaded = f.loaded(false);
  EXPECT_FALSE(reloaded.shadow);
  EXPECT_FALSE(fs::exists(f.root / "shadow"));
}

TEST(ShadowMode, PromotionReplacesTheProductionPairAndSurvivesALockTimeout) {
  ProjectFixture f(production());
  auto off = f.project.shadow_promote();
  ASSERT_FALSE(off.has_value());
  EXPECT_EQ(off.error().to_string(), "constraint violation: cannot promote: shadow mode is not active");
  ASSERT_TRUE(f.project.enable_shadow(tighter()).has_value());
  TrustProject loaded = f.loaded(true);
  auto no_authority = loaded.shadow_promote();
  ASSERT_FALSE(no_authority.has_value());
  EXPECT_EQ(no_authority.error().to_string().rfind("key not found: cannot promote a shadow candidate: the OUT-OF-BAND", 0), 0u);
  // Read now because a successful promotion deletes the shadow directory.
  const std::string candidate_json = slurp(f.root / "shadow/candidate_envelope.json");
  {
    // With a timeout of zero this succeeds only if nobody holds the lock. It is held until the end
    // of the block, so the promotion below waits its full 10 seconds and this test takes at least
    // that long.
    auto held = FileLock::acquire(f.root / ".lock", std::chrono::seconds(0));
    ASSERT_TRUE(held.has_value());
    auto timed_out = f.project.shadow_promote();
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error().to_string(), "lock timeout after 10s on " + (f.root / ".lock").string());
  }
  // The timeout must leave shadow mode on, otherwise the second attempt would be refused as not
  // active.
  EXPECT_TRUE(f.project.shadow);
  ASSERT_TRUE(f.project.shadow_promote().has_value());
  EXPECT_EQ(slurp(f.root / "constraint-envelope.json"), candidate_json);
  EXPECT_TRUE(signature_verifies(slurp(f.root / "constraint-envelope.sig"), f.authority(), tighter().envelope_hash()));
  EXPECT_EQ(f.project.envelope, tighter());
  // Production allowed "deploy" before. A block here means that the running enforcer was replaced
  // too, not just the file and the envelope.
  EXPECT_EQ(f.project.enforcer->check("deploy", EnforcementContext{}), Verdict::Blocked);
  EXPECT_FALSE(fs::exists(f.root / "shadow"));
  auto promoted = anchors_of_type(f.root, "shadow_promoted");
  ASSERT_EQ(promoted.size(), 1u);
  EXPECT_EQ(promoted[0].record_id, "shadow-promote-" + tighter().envelope_hash().substr(0, 12));
  // Loading again proves that the files on disk agree with each other and do not depend on the
  // handle that promoted them.
  TrustProject reloaded = f.loaded(false);
  EXPECT_EQ(reloaded.envelope, tighter());
  EXPECT_FALSE(reloaded.shadow);
  EXPECT_TRUE(reloaded.verify()->is_valid);
}

TEST(SignatureMemo, OnlyExactPassingPairsAreRemembered) {
  ProjectFixture f;
  const OperationalSigner& signer = *f.project.operational_signer;
  anchor_chain::VerifiedSignatures memo(f.project.operational_public_key);
  const std::string hash = core::sha256_hex("record");
  const std::string good = core::hex_lower(signer->sign(hash));
  // A genuine signature from the same key, but over a different hash. A memo that looked at the
  // signature alone could accept it for the wrong record.
  const std::string other = core::hex_lower(signer->sign(core::sha256_hex("other")));
  for (int round = 0; round < 2; ++round) {  // the second round answers from the memo
    // Must come first in the round: once the good pair is remembered, the three calls below try to
    // reuse one half of it. They change the hash, swap the signature, and cut one byte, two hex
    // digits, from it.
    EXPECT_TRUE(memo.verify(hash, good));
    EXPECT_FALSE(memo.verify(core::sha256_hex("edited"), good));
    EXPECT_FALSE(memo.verify(hash, other));
    EXPECT_FALSE(memo.verify(hash, good.substr(2)));
  }
  // A handle whose key changed does not use a memo built for the old one.
  TrustProject handle = f.loaded(false);
  ASSERT_NE(handle.signature_memo(), nullptr);
  handle.operational_public_key.fill(0);
  EXPECT_EQ(handle.signature_memo(), nullptr);
}

// ---- repair ----------------------------------------------------------------------------------

TEST(Repair, MissingDirectoriesCountsAndOrphans) {
  ProjectFixture f;
  const DecisionRecord kept = DecisionRecord::create("a", "r", DecisionType::from_str("testing"), std::nullopt, {}, {},
                                                     {}, {}, core::UtcNanos{}, ReviewRequirement::Quick,
                                                     ConfidentialityLevel::Public);
  // A second decision with a different first argument, kept apart from the first because its file
  // is removed below.
  const DecisionRecord lost = DecisionRecord::create("b", "r", DecisionType::from_str("testing"), std::nullopt, {}, {},
                                                     {}, {}, core::UtcNanos{}, ReviewRequirement::Quick,
                                                     ConfidentialityLevel::Public);
  ASSERT_TRUE(f.project.record_decision(kept).has_value());
  const std::string lost_anchor = *f.project.record_decision(lost);
  // Adds an anchor that refers to no decision file. It must not be reported as an orphan.
  ASSERT_TRUE(f.project.transition_posture(TrustLevel::Autonomous, "r").has_value());
  // The anchor stays behind while its record goes, which is what makes it an orphan.
  fs::remove(f.root / "decisions" / (lost.id + ".json"));
  // Not a .json file, so it is left out of the count. With the kept decision and broken.json the
  // repair finds 2 files.
  spill(f.root / "decisions/README.md", "notes");
  spill(f.root / "decisions/broken.json", "{");  // still a record file by name
  fs::remove_all(f.root / "holds");
  // After this, authority() and loaded() can no longer be used in this test, since they read the
  // key file.
  fs::remove_all(f.root / "keys");
  spill(f.root / "keys", "a file counts as present");
  // Changed in memory and then written, so both copies carry the wrong count when the repair
  // starts.
  f.project.manifest.decision_count = 3;
  ASSERT_TRUE(write_json_record(f.root / "manifest.json", f.project.manifest).has_value());
  const std::string manifest_before = slurp(f.root / "manifest.json");

  const std::string orphan = "orphaned anchor: " + lost_anchor + " references missing decision record " + lost.id;
  auto dry = f.project.repair(true);
  ASSERT_TRUE(dry.has_value());
  // Findings come in a fixed order: directories, then counts, then orphans. The keys entry is
  // missing from the list because the repair asks only whether the path exists.
  EXPECT_EQ(dry->details, (std::vector<std::string>{"missing directory: holds",
                                                    "decision_count mismatch: manifest says 3, actual files 2", orphan}));
  EXPECT_EQ(dry->issues_found, 3u);
  EXPECT_EQ(dry->issues_fixed, 0u);
  EXPECT_FALSE(fs::exists(f.root / "holds"));
  EXPECT_EQ(slurp(f.root / "manifest.json"), manifest_before);
  // A dry run must leave the manifest in memory alone as well as the one on disk.
  EXPECT_EQ(f.project.manifest.decision_count, 3u);

  auto fixed = f.project.repair(false);
  ASSERT_TRUE(fixed.has_value());
  EXPECT_EQ(fixed->details,
            (std::vector<std::string>{"recreated missing directory: holds",
                                      "decision_count mismatch: manifest says 3, actual files 2 -- fixed", orphan}));
  EXPECT_EQ(fixed->issues_found, 3u);
  // Two of the three are repaired. The lost record cannot be rebuilt from its anchor, so the
  // orphan is reported and stays.
  EXPECT_EQ(fixed->issues_fixed, 2u);
  EXPECT_TRUE(fs::is_directory(f.root / "holds"));
  EXPECT_EQ(f.manifest_on_disk().decision_count, 2u);
  EXPECT_GT(f.manifest_on_disk().updated_at, f.project.manifest.created_at);

  auto again = f.project.repair(false);
  EXPECT_EQ(again->details, std::vector<std::string>{orphan});  // orphans are never fixed
  EXPECT_EQ(again->issues_fixed, 0u);
}

TEST(Repair, AnAnchorThatCannotBeReadIsAnIssue) {
  ProjectFixture f;
  spill(f.root / "anchors" / "broken.json", "{");
  // The broken file counts as an anchor, so the manifest is raised to match. Without this the
  // repair would report a wrong count as well, and the check for a single issue would fail.
  f.project.manifest.anchor_count += 1;
  ASSERT_TRUE(write_json_record(f.root / "manifest.json", f.project.manifest).has_value());
  auto dry = f.project.repair(true);
  ASSERT_TRUE(dry.has_value());
  ASSERT_EQ(dry->details.size(), 1u);
  // Only the start is compared, because the rest is the text of the parser.
  EXPECT_TRUE(dry->details[0].starts_with(
      "unreadable anchor: " + (f.root / "anchors" / "broken.json").string() + ": "))
      << dry->details[0];
  EXPECT_EQ(dry->issues_found, 1u);
}

TEST(Repair, ARecreatedDirectoryAloneRewritesTheManifest) {
  ProjectFixture f;
  fs::remove_all(f.root / "mirror/escalation");
  // Nothing in the manifest itself is wrong here, so a later update time can come only from the
  // directory that was put back.
  const core::UtcNanos before = f.manifest_on_disk().updated_at;
  auto fixed = f.project.repair(false);
  ASSERT_TRUE(fixed.has_value());
  EXPECT_EQ(fixed->details, std::vector<std::string>{"recreated missing directory: mirror/escalation"});
  EXPECT_EQ(fixed->issues_fixed, 1u);
  EXPECT_GT(f.manifest_on_disk().updated_at, before);
}

TEST(AuditReport, ALoadedProjectReportsItsOwnEnvelopeAndVerification) {
  ProjectFixture f(production());
  // One milestone brings one anchor, which gives the counts of 0 decisions, 1 milestone and 1
  // anchor in the report below.
  ASSERT_TRUE(f.project.record_milestone("1.0", "first", std::nullopt).has_value());
  auto delegates = DelegationManager::load(f.root);
  ASSERT_TRUE(delegates.has_value());
  auto report = generate_audit_report(f.project, *delegates);
  ASSERT_TRUE(report.has_value());
  EXPECT_NE(report->find("| Operational | Blocked: drop |\n"), std::string::npos);
  EXPECT_NE(report->find("(v1.0): first\n"), std::string::npos);
  EXPECT_NE(report->find("**Status**: PASSED\n\n- Decisions checked: 0\n- Milestones checked: 1\n- Anchors checked: 1\n"),
            std::string::npos);
  // A damaged record does not stop the report from being generated: the status turns to FAILED and
  // the parse error is listed in it.
  spill(f.root / "milestones" / "forged.json", "{");
  auto damaged = generate_audit_report(f.project, *delegates);
  EXPECT_NE(damaged->find("**Status**: FAILED\n"), std::string::npos);
  EXPECT_NE(damaged->find("parse_error: cannot parse milestone file: serialization error: "), std::string::npos);
}

// ---- migration -------------------------------------------------------------------------------

struct LegacyDir {
  TempDir dir;
  fs::path root = dir.path;
  // Writes the least that a migration accepts: a genesis file, an anchors directory and a manifest
  // without the migrated_at mark. There is no chains directory, so its presence later shows that
  // the migration did some work.
  LegacyDir() {
    fs::create_directories(root / "anchors");
    spill(root / "genesis.json", "{\"org_id\": \"legacy\"}");
    EXPECT_TRUE(write_json_record(root / "manifest.json", ProjectManifest::create("legacy", "bob")).has_value());
  }
  // The minute alone sets the age of an anchor, independent of the order in which the files are
  // written. The base is 2026-01-05 08:00 UTC, so minute 2 means 08:02. The signature is filler,
  // which makes these anchors fit for migration but not for verification.
  void anchor(const std::string& id, std::optional<std::string> parent, int minute) {
    const core::UtcNanos created = core::UtcNanos(std::chrono::hours(491000) + std::chrono::minutes(minute));
    AnchorRecord a{id, "decision", std::move(parent), "dec-" + id, core::sha256_hex(id), std::string(128, 'a'), created};
    ASSERT_TRUE(write_json_record(root / "anchors" / (id + ".json"), a).has_value());
  }
  // Reads the file again on each call, so it sees what the migration wrote.
  std::optional<std::string> parent_of(const std::string& id) const {
    return read_json_record<AnchorRecord>(root / "anchors" / (id + ".json"))->parent_anchor_id;
  }
};

TEST(Migration, RelinksAnchorsInCreationOrderAndStampsOnce) {
  LegacyDir d;
  // Written as c, a, b but dated 2, 0 and 1, so the expected chain is a, then b, then c.
  d.anchor("anc-c", std::nullopt, 2);
  d.anchor("anc-a", "anc-gone", 0);  // the oldest names a parent that is not there
  d.anchor("anc-b", std::nullopt, 1);
  spill(d.root / "anchors/anc-bad.json", "{ not json");
  auto report = migrate_project(d.root);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_TRUE(report->was_needed);
  // One unreadable file makes the run unsuccessful, yet the other three anchors are still linked
  // and counted.
  EXPECT_FALSE(report->was_successful);
  EXPECT_EQ(report->anchors_migrated, 3u);
  EXPECT_TRUE(report->parent_chain_reconstructed);
  ASSERT_EQ(report->errors.size(), 1u);
  // Searching with rfind from position 0 tests for a prefix.
  EXPECT_EQ(report->errors[0].rfind("cannot parse anchor " + (d.root / "anchors/anc-bad.json").string() +
                                        ": serialization error: ",
                                    0),
            0u);
  // A parent that does not exist is cleared, not kept: the oldest anchor starts the chain.
  EXPECT_EQ(d.parent_of("anc-a"), std::nullopt);
  EXPECT_EQ(d.parent_of("anc-b"), "anc-a");
  EXPECT_EQ(d.parent_of("anc-c"), "anc-b");
  EXPECT_EQ(slurp(d.root / "chains/genesis.json"), slurp(d.root / "genesis.json"));
  const ProjectManifest m = *read_json_record<ProjectManifest>(d.root / "manifest.json");
  // The mark is set even though there was an error, so a second run does nothing and does not
  // report the broken file again.
  ASSERT_TRUE(m.metadata.contains("migrated_at"));
  const std::string stamp = m.metadata.at("migrated_at").as_string();
  EXPECT_EQ(stamp.substr(stamp.size() - 6), "+00:00");

  auto second = migrate_project(d.root);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->to_pretty_json(),
            "{\n  \"was_needed\": false,\n  \"was_successful\": true,\n  \"anchors_migrated\": 0,\n"
            "  \"parent_chain_reconstructed\": false,\n  \"errors\": []\n}");
}

TEST(Migration, LinkedChainsAndExistingCopiesAreLeftAlone) {
  LegacyDir d;
  // These three already form the chain that their dates would give, so there is nothing to relink.
  d.anchor("anc-a", std::nullopt, 0);
  d.anchor("anc-b", "anc-a", 1);
  d.anchor("anc-c", "anc-b", 2);
  fs::create_directories(d.root / "chains");
  spill(d.root / "chains/genesis.json", "older copy");
  const std::string b_before = slurp(d.root / "anchors/anc-b.json");
  auto report = migrate_project(d.root);
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->was_successful);
  // Counts the anchors gone through, not those changed: it is 3 although no link was rebuilt.
  EXPECT_EQ(report->anchors_migrated, 3u);
  EXPECT_FALSE(report->parent_chain_reconstructed);
  EXPECT_EQ(slurp(d.root / "anchors/anc-b.json"), b_before);
  // An existing copy wins over genesis.json, even when their contents differ.
  EXPECT_EQ(slurp(d.root / "chains/genesis.json"), "older copy");
}

TEST(Migration, StampedOrGenesisLessDirectories) {
  {
    LegacyDir d;
    ProjectManifest m = ProjectManifest::create("legacy", "bob");
    // Replaces the unmarked manifest that LegacyDir wrote. The presence of the key decides, so a
    // null must count as much as a date.
    m.metadata.emplace("migrated_at", Json());  // any value marks it, null too
    ASSERT_TRUE(write_json_record(d.root / "manifest.json", m).has_value());
    const std::string before = slurp(d.root / "manifest.json");
    auto report = migrate_project(d.root);
    ASSERT_TRUE(report.has_value());
    EXPECT_FALSE(report->was_needed);
    EXPECT_TRUE(report->was_successful);
    EXPECT_FALSE(fs::exists(d.root / "chains"));
    EXPECT_EQ(slurp(d.root / "manifest.json"), before);
  }
  {
    LegacyDir d;
    fs::remove(d.root / "genesis.json");
    auto report = migrate_project(d.root);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().to_string(), "migration error: genesis.json not found in project directory");
    // The missing genesis file is noticed before any directory is made, so a refused migration
    // leaves no trace.
    EXPECT_FALSE(fs::exists(d.root / "chains"));
  }
  {
    TempDir empty;
    // Neither manifest nor genesis file is here. The I/O error, in place of the genesis message
    // above, means that the run fails before it gets to that check.
    auto report = migrate_project(empty.path);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().to_string().rfind("I/O error: ", 0), 0u);
  }
}

}  // namespace
}  // namespace verided::dravel::project_ops_test
