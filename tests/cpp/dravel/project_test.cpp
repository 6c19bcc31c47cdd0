/*
 * Exercises a signed, append-only project directory end to end: file locks, the chain of anchors,
 * creating and loading a project, recording into it, verifying it and binding its signing key. A
 * typical case creates a project in a temporary directory, changes files on disk or an in-memory
 * field, and then checks what load, record or verify makes of it. Exact error texts and issue
 * types are compared, so rewording a message breaks cases here. The authority key and the trust
 * root come from environment variables, which are process-wide state: they are scoped with a
 * guard, or set in a forked child where the root is read once per process. One case waits out a
 * full ten-second lock timeout.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "core/digest.hpp"
#include "dravel/anchor_chain.hpp"
#include "dravel/anchors.hpp"
#include "dravel/locking.hpp"
#include "dravel/record_json.hpp"
#include "dravel/records.hpp"
#include "dravel/report.hpp"
#include "vrix/canonical.hpp"
#include "vrix/keys.hpp"

namespace verided::dravel {
namespace {

namespace fs = std::filesystem;

// Each test's directory under its own prefix, so leftovers name the suite that made them.
struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("dravel-project") {}
};

using test_support::slurp;

using test_support::spill;

// Only the text varies between calls; the timestamp and the other arguments are fixed. Two records
// with different texts therefore differ in nothing else, and the id, which follows from the
// content, changes with the text alone.
DecisionRecord sample_decision(std::string text = "use sqlite") {
  return DecisionRecord::create(std::move(text), "small", DecisionType::from_str("architecture"), 0.9, {}, {}, {}, {},
                                core::UtcNanos(std::chrono::seconds(1700000000)), ReviewRequirement::Standard,
                                ConfidentialityLevel::Public);
}

// Sets one environment variable for a scope, or clears it when the value is nullopt, and puts the
// earlier state back on destruction. A variable that was unset before is unset again rather than
// left as an empty string. Guards on the same name may nest, because destructors run in reverse
// order.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(std::string n, const std::optional<std::string>& value) : name(std::move(n)) {
    // The old value is copied into a string before the change, since the pointer from getenv may
    // stop being valid once setenv or unsetenv runs.
    if (const char* v = std::getenv(name.c_str())) old = v;
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~EnvGuard() {
    if (old) {
      ::setenv(name.c_str(), old->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
};

// ---- primitives -------------------------------------------------------------------------

TEST(DirectoryLock, SecondOpenInTheSameProcessWaitsAndTimesOut) {
  // A second acquire on the same path conflicts even within one process, so the lock also
  // separates two handles in one program. A zero timeout still makes one attempt: it succeeds on a
  // free lock and reports "0s" on a held one.
  TempDir dir;
  const fs::path lock_path = dir.path / ".lock";
  auto first = FileLock::acquire(lock_path, std::chrono::seconds(0));
  ASSERT_TRUE(first.has_value());
  auto zero = FileLock::acquire(lock_path, std::chrono::seconds(0));
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().to_string(), "lock timeout after 0s on " + lock_path.string());
  // The clock starts before the call, so the measured time can't be shorter than the wait itself.
  // The 250 ms limit must be waited out in full and is printed in seconds, as 0.25s.
  auto start = std::chrono::steady_clock::now();
  auto short_wait = FileLock::acquire(lock_path, std::chrono::milliseconds(250));
  ASSERT_FALSE(short_wait.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(short_wait.error().to_string(), "lock timeout after 0.25s on " + lock_path.string());
  { auto released = std::move(*first); }
  // The inner block above moved the lock into a local that was destroyed at its closing brace,
  // which releases it. The lock file stays on disk afterwards, so its presence says nothing about
  // whether the lock is held.
  EXPECT_TRUE(fs::exists(lock_path));
  EXPECT_TRUE(FileLock::acquire(lock_path, std::chrono::seconds(0)).has_value());
}

// The pipe orders the two processes: the child reports only after its acquire has returned, and
// the parent blocks on the read until then. Without it the parent could take the lock first and
// the case would depend on scheduling.
TEST(DirectoryLock, LockHeldByAChildProcessBlocksUntilItsExit) {
  TempDir dir;
  const fs::path lock_path = dir.path / ".lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // This lock is still in scope when the child calls _exit, which runs no destructors. What
    // frees it is the end of the process, the same as after a crash.
    auto held = FileLock::acquire(lock_path, std::chrono::seconds(0));
    char c = held ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // The two timeouts sit on either side of the child's 600 ms sleep. 100 ms runs out while the
  // child still holds the lock, and 5 s leaves ample time for the child to exit and the lock to
  // become free.
  EXPECT_FALSE(FileLock::acquire(lock_path, std::chrono::milliseconds(100)).has_value());
  EXPECT_TRUE(FileLock::acquire(lock_path, std::chrono::seconds(5)).has_value());
  int status = 0;
  ::waitpid(child, &status, 0);
}

// ---- anchor chain ------------------------------------------------------------------------

struct ChainFixture {
  TempDir dir;
  // Both keys are built from fixed hex digits, so signatures come from the same two keys on every
  // run. derive() passes the public half of signer, which makes an anchor signed by other a
  // foreign one.
  OperationalSigner signer = *parse_operational_key_hex(std::string(64, '1'), "test");
  OperationalSigner other = *parse_operational_key_hex(std::string(64, '2'), "test");
  fs::path anchors() const { return dir.path / "anchors"; }
  ChainFixture() { fs::create_directories(anchors()); }
  // Writes one anchor file whose signature is valid for the chosen key. The record hash is the
  // SHA-256 of the id, so it needs no real decision behind it. A null by selects signer, and an
  // empty file uses the id as the file name; passing another name puts the same anchor id on disk
  // twice. The ASSERT inside ends only this helper, not the calling test.
  void put(const std::string& id, std::optional<std::string> parent, const OperationalSigner& by = nullptr,
           std::string file = {}) {
    const std::string hash = core::sha256_hex(id);
    const OperationalSigner& key = by ? by : signer;
    AnchorRecord a{id, "decision", std::move(parent), "dec-x", hash, core::hex_lower(key->sign(hash)), {}};
    ASSERT_TRUE(write_json_record(anchors() / ((file.empty() ? id : file) + ".json"), a).has_value());
  }
  DravelResult<anchor_chain::ChainDerivation> derive() const {
    return anchor_chain::derive_tip(anchors(), signer->public_key());
  }
};

// The anchors are written as C, A, B, so neither creation order nor directory order can supply the
// answer. C is the tip because no other anchor names it as parent, and walking C, B, A gives the
// length of 3.
TEST(AnchorChain, LinearChainInAnyOrderGivesTheNewest) {
  ChainFixture f;
  f.put("C", "B");
  f.put("A", std::nullopt);
  f.put("B", "A");
  // A file without the .json extension is skipped outright. It is neither counted in the chain nor
  // listed among the excluded anchors, which the last expectation checks.
  spill(f.anchors() / "notes.txt", "x");
  auto d = f.derive();
  ASSERT_TRUE(d.has_value()) << d.error().to_string();
  EXPECT_EQ(d->tip, "C");
  EXPECT_EQ(d->chain_len, 3u);
  EXPECT_TRUE(d->excluded.empty());
}

// A project without anchors is a valid state, so derivation succeeds with an empty tip instead of
// an error. The second half puts a regular file at the anchors path and expects the same answer.
TEST(AnchorChain, MissingOrEmptyDirectoryHasNoTip) {
  TempDir dir;
  auto key = *parse_operational_key_hex(std::string(64, '1'), "t");
  auto missing = anchor_chain::derive_tip(dir.path / "anchors", key->public_key());
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->tip);
  spill(dir.path / "anchors", "a file");
  auto file = anchor_chain::derive_tip(dir.path / "anchors", key->public_key());
  ASSERT_TRUE(file.has_value());
  EXPECT_FALSE(file->tip);
}

// Each case builds a small damaged chain and gives the start of the expected message, with {dir}
// standing for the temporary path that is known only at run time. Derivation must return an error
// here rather than pick a plausible tip.
TEST(AnchorChain, TamperCasesFailClosedWithTheirMessages) {
  struct Case {
    const char* name;
    std::function<void(ChainFixture&)> setup;
    std::string expected_start;
  };
  // The tip is the one anchor that no other anchor names as parent. With B unreadable or foreign,
  // A and C are both unclaimed, which makes two candidates. An anchor that is its own parent
  // leaves none. In the cycle case T is the only candidate, but the walk T, A, B returns to A. In
  // the detached loop B is a proper tip with A behind it, while X and Y claim each other and are
  // never reached.
  const std::vector<Case> cases = {
      {"corrupted middle", [](ChainFixture& f) { f.put("A", std::nullopt); f.put("B", "A"); f.put("C", "B");
                                                  // A lone brace is not valid JSON, so B drops out of
                                                  // the set and C is left naming a parent that can't
                                                  // be found.
                                                  spill(f.anchors() / "B.json", "{"); },
       "tamper detected: the signed anchors in {dir} do not form one chain: 2 of them are claimed as a parent by no other "
       "anchor (A, C), so the tip is ambiguous. Anchors naming a parent that is not on disk: [C -> B]. The chain tip"},
      {"foreign signature", [](ChainFixture& f) { f.put("A", std::nullopt); f.put("B", "A", f.other); f.put("C", "B"); },
       "tamper detected: the signed anchors in {dir} do not form one chain: 2 of them"},
      {"duplicate id", [](ChainFixture& f) { f.put("A", std::nullopt); f.put("A", std::nullopt, nullptr, "copy"); },
       "tamper detected: two signed anchor files in {dir} claim the same anchor id 'A'."},
      {"self parent", [](ChainFixture& f) { f.put("A", "A"); },
       "tamper detected: every signed anchor in {dir} is claimed as a parent by another anchor"},
      {"cycle on walk", [](ChainFixture& f) { f.put("T", "A"); f.put("A", "B"); f.put("B", "A"); },
       "tamper detected: the parent links in {dir} revisit anchor 'A', so the chain is cyclic."},
      {"detached loop", [](ChainFixture& f) { f.put("A", std::nullopt); f.put("B", "A"); f.put("X", "Y"); f.put("Y", "X"); },
       "tamper detected: 2 signed anchor(s) in {dir} are not reachable from the chain tip 'B' (X, Y). The chain has a "
       "hole"},
  };
  for (const Case& c : cases) {
    ChainFixture f;
    c.setup(f);
    auto d = f.derive();
    ASSERT_FALSE(d.has_value()) << c.name;
    std::string expected = c.expected_start;
    // Every expected text must contain {dir}: if find returned npos, replace would throw. Only the
    // first occurrence is substituted, so a text that names the directory twice would need more
    // than this.
    expected.replace(expected.find("{dir}"), 5, f.anchors().string());
    // Only the leading part of the message is compared, cut to the length of the expected text.
    // The advice that follows it is checked separately on the next line.
    EXPECT_EQ(d.error().to_string().substr(0, expected.size()), expected) << c.name;
    EXPECT_NE(d.error().to_string().find("Run `ploven verify` on a restored copy"), std::string::npos) << c.name;
  }
}

// A names a parent X that is not on disk, yet B is the only unclaimed anchor, so the chain still
// loads with length 2. Compare the corrupted middle above, where the missing parent leaves two
// unclaimed anchors and derivation fails. Z carries a foreign signature: it is listed as excluded
// and doesn't compete for the tip.
TEST(AnchorChain, ArchivedOldestParentStillLoads) {
  ChainFixture f;
  f.put("A", "X");
  f.put("B", "A");
  f.put("Z", std::nullopt, f.other);
  auto d = f.derive();
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->tip, "B");
  EXPECT_EQ(d->chain_len, 2u);
  EXPECT_EQ(d->excluded, std::vector<std::string>{"Z"});
}

// ---- creation and loading ----------------------------------------------------------------

std::string authority_hex(const fs::path& dir) { return slurp(dir / "keys/authority.pub"); }

// Follows the keys through a fresh project. The operational public key appears both in
// keys/public.key and in the genesis block, while the separate authority key signs the genesis
// block and the constraint envelope.
TEST(ProjectCreation, BuildsTheWholeDirectoryWithVerifyingSignatures) {
  TempDir dir;
  const fs::path target = dir.path / "proj";
  ConstraintEnvelope envelope;
  envelope.operational.blocked_actions = {"deploy"};
  auto project = TrustProject::create(target, "demo", "alice", envelope);
  ASSERT_TRUE(project.has_value()) << project.error().to_string();
  // Creation uses a hidden staging directory beside the target, named after it. It must be gone
  // once creation succeeds, because a leftover one blocks the next attempt at the same name.
  EXPECT_FALSE(fs::exists(dir.path / ".proj.creating"));
  for (const char* sub : {"decisions", "milestones", "anchors", "chains", "delegates", "holds", "mirror/execution",
                          "mirror/escalation", "mirror/intervention", "keys"}) {
    EXPECT_TRUE(fs::is_directory(target / sub)) << sub;
  }
  const std::string public_key = slurp(target / "keys/public.key");
  ASSERT_EQ(public_key.size(), 64u);
  ASSERT_EQ(authority_hex(target).size(), 64u);
  auto genesis = vrix::chain::GenesisBlock::deserialize(slurp(target / "genesis.json"));
  ASSERT_TRUE(genesis.has_value());
  EXPECT_EQ(genesis->public_key_hex, public_key);
  EXPECT_EQ(genesis->constraints.max_context_tokens, 16384u);
  auto authority = vrix::keys::public_key_from_hex(authority_hex(target));
  ASSERT_TRUE(authority.has_value());
  // The signature covers the canonical form of the parsed block, not the bytes of genesis.json. A
  // verifier has to parse and canonicalize first; hashing the file as it stands would not match.
  auto canonical = vrix::canonical::canonicalize(genesis->to_value());
  auto sig = vrix::Signature::from_hex(slurp(target / "genesis-authority.sig"));
  ASSERT_TRUE(sig.has_value());
  EXPECT_TRUE(vrix::keys::verify_signature(*sig, *authority, *canonical).has_value());
  auto env_sig = vrix::Signature::from_hex(slurp(target / "constraint-envelope.sig"));
  EXPECT_TRUE(vrix::keys::verify_signature(*env_sig, *authority, envelope.envelope_hash()).has_value());
  // The private key is handed back once, never written.
  auto exported = project->export_operational_key_hex();
  ASSERT_TRUE(exported);
  EXPECT_EQ((*parse_operational_key_hex(*exported, "t"))->public_key(), project->operational_public_key);
  // Looks for the hex spelling of the private key in every regular file below the project, so a
  // new file that stored it in that form would be caught without changing this test.
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(slurp(entry.path()).find(*exported), std::string::npos) << entry.path();
    }
  }
  EXPECT_TRUE(project->enforcer);
}

// Three refusals are checked for side effects: a target that already exists, even an empty one, an
// empty organization name, and a staging directory left by an earlier attempt.
TEST(ProjectCreation, RefusalsLeaveNothingBehind) {
  TempDir dir;
  fs::create_directories(dir.path / "exists");
  auto existing = TrustProject::create(dir.path / "exists", "demo", "a", std::nullopt);
  ASSERT_FALSE(existing.has_value());
  // rfind with position 0 can match only at the very start, so comparing the result with 0 is a
  // starts-with check. The same idiom is used for other messages whose tail varies.
  EXPECT_EQ(existing.error().to_string().rfind("I/O error: trust directory already exists: ", 0), 0u);
  EXPECT_TRUE(fs::is_empty(dir.path / "exists"));

  auto unnamed = TrustProject::create(dir.path / "p", "", "a", std::nullopt);
  ASSERT_FALSE(unnamed.has_value());
  EXPECT_EQ(unnamed.error().to_string(), "VRIX error: organization ID must not be empty");
  EXPECT_FALSE(fs::exists(dir.path / "p"));
  EXPECT_FALSE(fs::exists(dir.path / ".p.creating"));

  // A left-over staging directory is not reused: planted files never enter a project.
  fs::create_directories(dir.path / ".q.creating/decisions");
  spill(dir.path / ".q.creating/decisions/dec-planted.json", "{}");
  auto planted = TrustProject::create(dir.path / "q", "demo", "a", std::nullopt);
  ASSERT_FALSE(planted.has_value());
  EXPECT_NE(planted.error().to_string().find(".q.creating"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path / "q"));
  // The refused attempt doesn't clean up the directory it found. The planted file is still there
  // afterwards, and removing it is left to the operator.
  EXPECT_TRUE(fs::exists(dir.path / ".q.creating/decisions/dec-planted.json"));
}

// The same project is loaded with no authority key, with the right one, and with the right one
// after its envelope signature was replaced. Having an envelope is what turns the missing key into
// an error; without one the load would succeed unverified.
TEST(ProjectLoading, EnvelopeProjectFailsClosedWithoutTheAuthorityKey) {
  TempDir dir;
  const fs::path target = dir.path / "proj";
  ASSERT_TRUE(TrustProject::create(target, "demo", "a", ConstraintEnvelope{}).has_value());
  {
    EnvGuard env("DRAVEL_AUTHORITY_PUBKEY", std::nullopt);
    auto loaded = TrustProject::load(target);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().to_string(),
              "key not found: authority verifying key not resolved out-of-band (set DRAVEL_AUTHORITY_PUBKEY or supply a "
              "resolver): constraint enforcement fails closed rather than trusting a store-readable key");
  }
  {
    // The value is padded with blanks and a newline to show that surrounding whitespace is
    // stripped before the key is parsed.
    EnvGuard env("DRAVEL_AUTHORITY_PUBKEY", "  " + authority_hex(target) + "\n");
    auto loaded = TrustProject::load(target);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    EXPECT_TRUE(loaded->identity_verified);
    EXPECT_TRUE(loaded->enforcer);
    // Loading yields no private key, because creation never wrote one to disk. A loaded project
    // can verify, but it can't sign until a signer is supplied, and it has nothing to export.
    EXPECT_FALSE(loaded->operational_signer);
    EXPECT_FALSE(loaded->export_operational_key_hex());
  }
  // A well-formed signature from another key is a tamper.
  auto other = *parse_operational_key_hex(std::string(64, '3'), "t");
  // The hash signed here is that of the same default envelope the project was created with. Length
  // and message are right and only the key differs, so the failure comes from verification and not
  // from parsing.
  spill(target / "constraint-envelope.sig", core::hex_lower(other->sign(ConstraintEnvelope{}.envelope_hash())));
  EnvGuard env("DRAVEL_AUTHORITY_PUBKEY", authority_hex(target));
  auto tampered = TrustProject::load(target);
  ASSERT_FALSE(tampered.has_value());
  EXPECT_EQ(tampered.error().to_string().rfind(
                "VRIX error: constraint envelope signature verification failed (store tamper?): ", 0),
            0u);
}

TEST(ProjectLoading, EnvelopeLessIdentityDependsOnTheAuthorityKey) {
  TempDir dir;
  const fs::path target = dir.path / "proj";
  ASSERT_TRUE(TrustProject::create(target, "demo", "a", std::nullopt).has_value());
  // Without an envelope there is nothing to enforce, so all three loads succeed and only
  // identity_verified changes. The last value has the full 64 characters but is not this project's
  // authority key; it gives false, not an error.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false}, {authority_hex(target), true}, {std::string(64, '0').replace(0, 2, "d7"), false}};
  for (const auto& [key, verified] : cases) {
    EnvGuard env("DRAVEL_AUTHORITY_PUBKEY", key);
    auto loaded = TrustProject::load(target);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    EXPECT_EQ(loaded->identity_verified, verified) << key.value_or("unset");
  }
}

TEST(ProjectLoading, BadGenesisKeyLengthAndAbandonedSession) {
  TempDir dir;
  const fs::path target = dir.path / "proj";
  ASSERT_TRUE(TrustProject::create(target, "demo", "a", std::nullopt).has_value());
  spill(target / "session.json", "{}");
  EnvGuard env("DRAVEL_AUTHORITY_PUBKEY", std::nullopt);
  ASSERT_TRUE(TrustProject::load(target).has_value());
  // Loading has a side effect on disk: a session file left from an earlier run is removed.
  EXPECT_FALSE(fs::exists(target / "session.json"));

  std::string genesis = slurp(target / "genesis.json");
  const std::string key = slurp(target / "keys/public.key");
  // Dropping the last two hex digits leaves 62, which is 31 bytes. Only the copy in the genesis
  // block is shortened, and keys/public.key keeps its full length, so the message must come from
  // checking the block itself.
  genesis.replace(genesis.find(key), 64, key.substr(0, 62));
  spill(target / "genesis.json", genesis);
  auto loaded = TrustProject::load(target);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().to_string(), "VRIX error: genesis public_key_hex has wrong length: expected 32, got 31");
}

// Shadow state consists of a config, a candidate envelope and a signature over the candidate's
// hash. Complete and signed by the authority, it is restored; with a wrong signature the whole
// load fails; with a part missing it is discarded and the load goes on.
TEST(ProjectLoading, ShadowStateIsRestoredOnlyWhenTheAuthoritySignedIt) {
  TempDir dir;
  const fs::path target = dir.path / "proj";
  auto created = TrustProject::create(target, "demo", "a", ConstraintEnvelope{});
  ASSERT_TRUE(created.has_value());
  EnvGuard env("DRAVEL_AUTHORITY_PUBKEY", authority_hex(target));
  ConstraintEnvelope candidate;
  candidate.operational.blocked_actions = {"deploy"};
  fs::create_directories(target / "shadow");
  ASSERT_TRUE(write_json_record(target / "shadow/config.json", ShadowConfig{}).has_value());
  spill(target / "shadow/candidate_envelope.json", candidate.to_pretty_json());
  // The handle returned by create still holds the authority's private key, so it can sign the
  // candidate. A loaded project would not do here.
  spill(target / "shadow/candidate_envelope.sig",
        core::hex_lower(created->authority_signer->sign(candidate.envelope_hash())));
  auto restored = TrustProject::load(target);
  ASSERT_TRUE(restored.has_value()) << restored.error().to_string();
  EXPECT_TRUE(restored->shadow);
  EXPECT_EQ(restored->shadow_candidate, candidate);

  auto forger = *parse_operational_key_hex(std::string(64, '5'), "t");
  spill(target / "shadow/candidate_envelope.sig", core::hex_lower(forger->sign(candidate.envelope_hash())));
  auto forged = TrustProject::load(target);
  ASSERT_FALSE(forged.has_value());
  EXPECT_EQ(forged.error().to_string().rfind("VRIX error: constraint envelope signature verification failed", 0), 0u);

  // The config and the forged signature are still in place, but with no candidate there is nothing
  // to verify. The incomplete state is treated as abandoned and its directory is deleted, so the
  // forged signature no longer causes an error.
  fs::remove(target / "shadow/candidate_envelope.json");
  auto partial = TrustProject::load(target);
  ASSERT_TRUE(partial.has_value());
  EXPECT_FALSE(partial->shadow);
  EXPECT_FALSE(fs::exists(target / "shadow"));
}

// ---- recording and verification ----------------------------------------------------------

TEST(Recording, DecisionsAndMilestonesShareOneChain) {
  // Records one decision and one milestone and follows the ids across files: each record call
  // returns an anchor id, the anchor names its record, and the manifest counts both and points at
  // the newest anchor.
  TempDir dir;
  const fs::path target = dir.path / "proj";
  auto project = TrustProject::create(target, "demo", "a", std::nullopt);
  ASSERT_TRUE(project.has_value());
  const DecisionRecord decision = sample_decision();
  auto first = project->record_decision(decision);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  spill(dir.path / "artifact.bin", "payload");
  auto second = project->record_milestone("1.0", "first release", dir.path / "artifact.bin");
  ASSERT_TRUE(second.has_value()) << second.error().to_string();

  auto a1 = read_json_record<AnchorRecord>(target / "anchors" / (*first + ".json"));
  auto a2 = read_json_record<AnchorRecord>(target / "anchors" / (*second + ".json"));
  ASSERT_TRUE(a1 && a2);
  // The first anchor in a project has no parent. The second names the first although it belongs to
  // another kind of record, so one tip covers both.
  EXPECT_FALSE(a1->parent_anchor_id);
  EXPECT_EQ(a2->parent_anchor_id, *first);
  EXPECT_EQ(a1->record_hash, decision.content_hash());
  auto manifest = read_json_record<ProjectManifest>(target / "manifest.json");
  EXPECT_EQ(manifest->decision_count, 1u);
  EXPECT_EQ(manifest->milestone_count, 1u);
  EXPECT_EQ(manifest->anchor_count, 2u);
  EXPECT_EQ(manifest->last_anchor_id, *second);
  auto milestone = read_json_record<MilestoneRecord>(target / "milestones" / (a2->record_id + ".json"));
  EXPECT_EQ(milestone->file_hash, core::sha256_hex("payload"));

  auto report = project->verify();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->is_valid);
  EXPECT_TRUE(report->issues.empty());
  EXPECT_EQ(report->anchors_checked, 2u);
}

TEST(Recording, RefusalsWriteNothing) {
  TempDir dir;
  ConstraintEnvelope envelope;
  envelope.operational.blocked_actions = {"record_decision"};
  auto project = TrustProject::create(dir.path / "proj", "demo", "a", envelope);
  ASSERT_TRUE(project.has_value());
  DecisionRecord bad = sample_decision();
  // The four ids are empty, carry another prefix, contain a path separator, or are a lone dot; an
  // id becomes a file name. The envelope also blocks this action, yet the error is
  // InvalidIdentifier, so the id is checked before the enforcer is asked.
  for (const char* id : {"", "hold-1", "dec-a/b", "."}) {
    bad.id = id;
    EXPECT_EQ(project->record_decision(bad).error().kind(), DravelError::Kind::InvalidIdentifier) << id;
  }
  auto blocked = project->record_decision(sample_decision());
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().to_string(), "constraint violation: action blocked by enforcer: record_decision");
  // Blocking applies to the named action only. The milestone goes through while the decisions
  // directory stays empty.
  EXPECT_TRUE(project->record_milestone("1", "m", std::nullopt).has_value());
  EXPECT_TRUE(fs::is_empty(dir.path / "proj/decisions"));
  auto missing_file = project->record_milestone("2", "m", dir.path / "absent");
  ASSERT_FALSE(missing_file.has_value());
  EXPECT_EQ(missing_file.error().kind(), DravelError::Kind::Io);

  // The project has an envelope, so loading it needs the authority key. The loaded handle then
  // lacks an operational signer, and the milestone is refused for that reason.
  EnvGuard env("DRAVEL_AUTHORITY_PUBKEY", authority_hex(dir.path / "proj"));
  auto loaded = TrustProject::load(dir.path / "proj");
  ASSERT_TRUE(loaded.has_value());
  auto unsigned_write = loaded->record_milestone("3", "m", std::nullopt);
  ASSERT_FALSE(unsigned_write.has_value());
  EXPECT_EQ(unsigned_write.error().to_string().rfind("key not found: cannot record a milestone: the OPERATIONAL", 0), 0u);
}

// The second handle is loaded before the first one writes, so the tip and counts it read at load
// are out of date by the time it records. Its anchor must still name the first one as parent, and
// the manifest must reach 2. That works only if recording takes the current state from disk
// instead of relying on what was loaded.
TEST(Recording, SecondHandleChainsOntoTheFirst) {
  TempDir dir;
  const fs::path target = dir.path / "proj";
  auto first = TrustProject::create(target, "demo", "a", std::nullopt);
  ASSERT_TRUE(first.has_value());
  EnvGuard env("DRAVEL_AUTHORITY_PUBKEY", authority_hex(target));
  auto second = TrustProject::load(target);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->set_operational_signer(*first->operational_signer).has_value());
  auto a = first->record_decision(sample_decision("one"));
  auto b = second->record_decision(sample_decision("two"));
  ASSERT_TRUE(a && b);
  auto anchor = read_json_record<AnchorRecord>(target / "anchors" / (*b + ".json"));
  EXPECT_EQ(anchor->parent_anchor_id, *a);
  EXPECT_EQ(read_json_record<ProjectManifest>(target / "manifest.json")->decision_count, 2u);
}

TEST(Recording, DirectoryLockHeldElsewhereTimesOut) {
  TempDir dir;
  const fs::path target = dir.path / "proj";
  auto project = TrustProject::create(target, "demo", "a", std::nullopt);
  ASSERT_TRUE(project.has_value());
  // This lock must stay in scope for the whole case; releasing it early would let the write
  // succeed. The record call waits for its own fixed limit of ten seconds, which this case spends
  // in full.
  auto held = FileLock::acquire(target / ".lock", std::chrono::seconds(0));
  ASSERT_TRUE(held.has_value());
  auto start = std::chrono::steady_clock::now();
  auto r = project->record_decision(sample_decision());
  ASSERT_FALSE(r.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.error().to_string(), "lock timeout after 10s on " + (target / ".lock").string());
  EXPECT_TRUE(fs::is_empty(target / "decisions"));
}

TEST(Verification, ReportsEveryKindOfDamage) {
  TempDir dir;
  const fs::path target = dir.path / "proj";
  auto project = TrustProject::create(target, "demo", "a", std::nullopt);
  ASSERT_TRUE(project.has_value());
  auto a1 = project->record_decision(sample_decision("one"));
  auto a2 = project->record_decision(sample_decision("two"));
  auto a3 = project->record_decision(sample_decision("three"));
  ASSERT_TRUE(a1 && a2 && a3);
  // An unanchored decision, an edited id, a truncated file, a forged anchor and a stale manifest tip.
  DecisionRecord orphan = sample_decision("orphan");
  ASSERT_TRUE(write_json_record(target / "decisions" / (orphan.id + ".json"), orphan).has_value());
  DecisionRecord edited = sample_decision("edited");
  const std::string expected = edited.id;
  // The correct id is saved before it is overwritten. The file name matches the altered id, so the
  // mismatch can be found only by deriving the id from the content again.
  edited.id = "dec-000000000000";
  ASSERT_TRUE(write_json_record(target / "decisions" / "dec-000000000000.json", edited).has_value());
  spill(target / "decisions/dec-broken.json", "{\"id\":");
  spill(target / "decisions/notes.txt", "ignored");
  auto anchor = read_json_record<AnchorRecord>(target / "anchors" / (*a2 + ".json"));
  // 126 hex digits are one byte short of a signature, so it fails to parse before any
  // verification. It also takes the middle anchor out of the chain: the first and third are then
  // both unclaimed, which makes the tip underivable.
  anchor->signature = std::string(126, 'a');
  ASSERT_TRUE(write_json_record(target / "anchors" / (*a2 + ".json"), *anchor).has_value());

  auto report = project->verify();
  ASSERT_TRUE(report.has_value());
  EXPECT_FALSE(report->is_valid);
  // Three recorded decisions, the orphan, the edited one and the truncated one make six. A file
  // that can't be parsed still counts as checked, while notes.txt does not.
  EXPECT_EQ(report->decisions_checked, 6u);
  std::map<std::string, int> kinds;
  for (const auto& issue : report->issues) {
    kinds[issue.issue_type] += 1;
    if (issue.issue_type == "content_hash_mismatch") {
      EXPECT_EQ(issue.description,
                "decision dec-000000000000 has ID that doesn't match content hash (expected " + expected + ")");
      EXPECT_EQ(issue.severity, IssueSeverity::High);
    }
    if (issue.issue_type == "parse_error") {
      EXPECT_EQ(issue.description.rfind("cannot parse decision file: serialization error: ", 0), 0u);
    }
    if (issue.issue_type == "signature_parse_error") {
      EXPECT_EQ(issue.description, "anchor " + *a2 + " has unparseable signature: expected 128 hex chars, got 126");
      EXPECT_EQ(issue.severity, IssueSeverity::Critical);
    }
    if (issue.issue_type == "anchor_chain_underivable") {
      EXPECT_EQ(issue.description.rfind("cannot derive the audit chain tip: tamper detected: ", 0), 0u);
    }
    if (issue.issue_type == "missing_anchor") {
      EXPECT_EQ(issue.severity, IssueSeverity::Medium);
    }
  }
  // The checks inside the loop run only for issues that occur, so these counts are what proves
  // that each kind was reported. A kind that is absent reads as 0 from the map. The second
  // decision is not among the missing anchors, since its anchor file still names it despite the
  // broken signature.
  EXPECT_EQ(kinds["content_hash_mismatch"], 1);
  EXPECT_EQ(kinds["parse_error"], 1);
  EXPECT_EQ(kinds["signature_parse_error"], 1);
  EXPECT_EQ(kinds["anchor_chain_underivable"], 1);
  EXPECT_EQ(kinds["missing_anchor"], 2);  // the orphan and the edited record
}

TEST(Verification, StaleManifestTipAndOnlyMissingAnchorsStaysValid) {
  TempDir dir;
  const fs::path target = dir.path / "proj";
  auto project = TrustProject::create(target, "demo", "a", std::nullopt);
  ASSERT_TRUE(project.has_value());
  auto a1 = project->record_decision(sample_decision("one"));
  auto a2 = project->record_decision(sample_decision("two"));
  ASSERT_TRUE(a1 && a2);
  // Only the field in memory is changed; the manifest on disk still holds the newer anchor. The
  // reported mismatch shows that verify compares the manifest held by this handle.
  project->manifest.last_anchor_id = *a1;
  auto stale = project->verify();
  ASSERT_TRUE(stale.has_value());
  ASSERT_EQ(stale->issues.size(), 1u);
  EXPECT_EQ(stale->issues[0].issue_type, "manifest_tip_mismatch");
  EXPECT_EQ(stale->issues[0].description,
            "manifest.last_anchor_id (Some(\"" + *a1 + "\")) does not match the tip derived from the signed anchor set "
            "(Some(\"" + *a2 + "\")). The derived tip is authoritative; the manifest value has been ignored.");
  EXPECT_EQ(stale->issues[0].file, (target / "manifest.json").string());

  // Restoring the right tip leaves the orphan as the only issue. A decision without an anchor is
  // reported but doesn't make the project invalid on its own.
  project->manifest.last_anchor_id = *a2;
  DecisionRecord orphan = sample_decision("orphan");
  ASSERT_TRUE(write_json_record(target / "decisions" / (orphan.id + ".json"), orphan).has_value());
  auto only_missing = project->verify();
  ASSERT_TRUE(only_missing.has_value());
  ASSERT_EQ(only_missing->issues.size(), 1u);
  EXPECT_TRUE(only_missing->is_valid);
}

TEST(Verification, AnchorWhoseHashDiffersFromItsRecordIsReported) {
  TempDir dir;
  const fs::path target = dir.path / "proj";
  auto project = TrustProject::create(target, "demo", "a", std::nullopt);
  ASSERT_TRUE(project.has_value());
  const DecisionRecord real = sample_decision("real");
  ASSERT_TRUE(project->record_decision(real).has_value());
  // A validly signed anchor over another hash that claims the real record's id.
  const std::string other_hash = sample_decision("other").content_hash();
  // The forged anchor fits the chain in every other way: its id is derived from its hash and the
  // current tip, it names that tip as parent, and the project's own key signs it. What remains
  // wrong is that its hash is not that of the record it names.
  const std::string anchor_id = derive_anchor_id("anc-", other_hash, project->chain_tip);
  AnchorRecord forged{anchor_id, "decision", project->chain_tip, real.id, other_hash,
                      core::hex_lower((*project->operational_signer)->sign(other_hash)), {}};
  ASSERT_TRUE(write_json_record(target / "anchors" / (anchor_id + ".json"), forged).has_value());
  // The forged anchor is now the derived tip. Without this line the report would hold a second
  // issue, the manifest tip mismatch, and the count of one would fail.
  project->manifest.last_anchor_id = anchor_id;
  auto report = project->verify();
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->issues.size(), 1u);
  EXPECT_EQ(report->issues[0].issue_type, "anchor_record_mismatch");
  EXPECT_EQ(report->issues[0].severity, IssueSeverity::High);
  EXPECT_FALSE(report->is_valid);
}

// ---- key binding (the trust root is read once per process: each case runs in a child) --

int run_in_child(const std::function<int()>& body) {
  // The child ends through _exit with the body's result, so destructors of objects inherited from
  // the parent and the test framework's shutdown don't run in it. A failed gtest check there would
  // not reach the parent, which is why the body returns a number. An exit status holds only eight
  // bits, so codes must stay small.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 100 stands for a child that was ended by a signal instead of exiting, and it is distinct from
  // the codes the body returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(KeyBinding, OnlyInsideTheConfiguredTrustRoot) {
  TempDir dir;
  const fs::path target = dir.path / "proj";
  auto created = TrustProject::create(target, "demo", "a", std::nullopt);
  ASSERT_TRUE(created.has_value());
  const std::string key = *created->export_operational_key_hex();
  const std::string authority = authority_hex(target);
  struct Case {
    const char* name;
    std::optional<std::string> trust_dir;
    std::optional<std::string> authority;
    std::string key;
    std::string expected_start;  // empty: bound
  };
  // The root must be the project directory itself. With its parent as root the load works but
  // binding is refused; with an unrelated directory the load already fails. An unverified
  // identity, a key that doesn't match and a 62-digit key, which is 31 bytes, are refused as well.
  // The last case supplies everything correctly and pads the key with whitespace, which is
  // stripped.
  const std::vector<Case> cases = {
      {"no root", std::nullopt, authority, key,
       "constraint violation: an OPERATIONAL signing key is available to this process but no trust root is configured"},
      {"parent root", dir.path.string(), authority, key, "constraint violation: "},
      {"outside root", (dir.path / "elsewhere").string(), authority, key, "load refused"},
      {"unverified identity", target.string(), std::nullopt, key,
       "constraint violation: refusing to bind the operational signing key to "},
      {"foreign key", target.string(), authority, std::string(64, '7'),
       "key not found: the supplied operational signer does not match"},
      {"short key", target.string(), authority, key.substr(0, 62),
       "key not found: operational signing key from the caller-supplied hex key has the wrong length: expected 32 "
       "bytes (64 hex characters), got 31"},
      {"bound", target.string(), authority, "  " + key + "\n", ""},
  };
  for (const Case& c : cases) {
    // 0 means the case behaved as expected. The other codes tell which step went wrong: 2 the
    // load, 3 the state after binding, 4 the write, 5 a binding that should have been refused, 6 a
    // key in the message, 7 a different message.
    const int rc = run_in_child([&] {
      const auto set_or_clear = [](const char* name, const std::optional<std::string>& value) {
        if (value) {
          ::setenv(name, value->c_str(), 1);
        } else {
          ::unsetenv(name);
        }
      };
      // These changes are made in the child's own environment, so they end with it and need no
      // guard to undo them.
      set_or_clear("DRAVEL_TRUST_DIR", c.trust_dir);
      set_or_clear("DRAVEL_AUTHORITY_PUBKEY", c.authority);
      // A forked child inherits the parent's already-read root; start it as a fresh process would.
      reset_configured_trust_root_for_tests();
      if (c.trust_dir) fs::create_directories(*c.trust_dir);
      auto loaded = TrustProject::load(target);
      if (!loaded) {
        // A failed load passes only in the case that expects it, and only with this error kind. If
        // that load succeeded instead, the marker text would match no binding message and the case
        // would end with 5 or 7.
        return c.expected_start == "load refused" &&
                       loaded.error().kind() == DravelError::Kind::ConstraintViolation
                   ? 0
                   : 2;
      }
      auto bound = loaded->set_operational_key_hex(c.key);
      if (c.expected_start.empty()) {
        if (!bound) std::fprintf(stderr, "%s: %s\n", c.name, bound.error().to_string().c_str());
        // A key supplied by the caller can sign but is not handed back: export must give nothing
        // here, unlike on the handle that created the project. The milestone written next shows
        // that the bound signer really works.
        if (!bound || !loaded->operational_signer || loaded->export_operational_key_hex()) return 3;
        return loaded->record_milestone("1", "m", std::nullopt).has_value() ? 0 : 4;
      }
      if (bound) return 5;
      const std::string text = bound.error().to_string();
      if (text.find(key) != std::string::npos) return 6;  // key texts are never echoed
      if (text.rfind(c.expected_start, 0) == 0) return 0;
      std::fprintf(stderr, "%s: %s\n", c.name, text.c_str());
      return 7;
    });
    EXPECT_EQ(rc, 0) << c.name;
  }
}

}  // namespace
}  // namespace verided::dravel
