// The bodies of the 26 conformance rules. Each works in place on the project through the
// operations applications use and leaves its records behind, with two exceptions made for
// safety: delegates a rule adds never stay active (an active delegate under an id anyone
// can read off the directory would keep real authority), and the one rule that tampers
// with a record holds the directory lock until it has put the record back.
#include <chrono>
#include <unordered_set>

#include <fmt/format.h>

#include "core/uuid.hpp"
#include "dravel/anchor_chain.hpp"
#include "dravel/conformance.hpp"
#include "dravel/delegation.hpp"
#include "dravel/identifier.hpp"
#include "dravel/locking.hpp"
#include "dravel/mirror.hpp"
#include "dravel/record_json.hpp"
#include "dravel/records.hpp"
#include "dravel/report.hpp"

namespace verided::dravel::conformance {

namespace conformance_rule_ops {

namespace fs = std::filesystem;
using Outcome = TestOutcome;

// The tick of system_clock differs between standard libraries, so the value is converted to the
// nanosecond type the records use.
core::UtcNanos utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string uuid_text() { return core::Uuid::new_v4().to_string(); }
// Suffix for delegate ids. Rules leave their records in the project, so a fixed id would meet its
// own leftovers on the next run.
std::string uuid_prefix() { return uuid_text().substr(0, 8); }

// Asks whether something exists at the path and can be queried. The content is not opened, and an
// error such as a denied parent directory counts as false instead of throwing.
bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  const auto type = fs::status(path, ec).type();
  return !ec && type != fs::file_type::not_found;
}

// A missing path and a failed query both give false, which lets the rules answer with a verdict
// where the throwing overload would end them as a panic.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string io_text(const std::error_code& ec) { return DravelError::io(ec).detail(); }

// The "*.json" entries of a directory. A listing failure is reported behind
// `listing_prefix`; an entry that cannot be read behind `entry_prefix`, or skipped when
// that is empty.
Result<std::vector<fs::path>, std::string> list_records(const fs::path& dir, std::string_view listing_prefix,
                                                        std::string_view entry_prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error_code overload turns a missing or unreadable directory into a returned error instead
  // of an exception.
  fs::directory_iterator it(dir, ec);
  if (ec) return unexpected(fmt::format("{}{}", listing_prefix, io_text(ec)));
  // A failed increment sets `ec` and leaves the iterator equal to the end, so the loop finishes as
  // if the directory were exhausted. The check after the loop is what tells the two cases apart.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (has_json_extension(it->path().filename().string())) out.push_back(it->path());
  }
  if (ec && !entry_prefix.empty()) return unexpected(fmt::format("{}{}", entry_prefix, io_text(ec)));
  // The entries come in whatever order the file system yields them. With an empty entry_prefix the
  // list may also be cut short by a listing error.
  return out;
}

// Keeps an absent id apart from an empty one in messages: no value prints None, an empty string
// prints Some(""), and a"b prints Some("a\"b").
std::string optional_debug(const std::optional<std::string>& id) {
  if (!id) return "None";
  std::string out = "Some(\"";
  for (char c : *id) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

// Fills just the fields the rules need and leaves the others at the defaults of Delegate. A caller
// that needs more, such as the depth of a child, sets it on the returned value.
Delegate delegate(std::string id, std::string name, std::optional<ConstraintEnvelope> subset) {
  Delegate d;
  d.delegate_id = std::move(id);
  d.name = std::move(name);
  d.dimensions = {"operational"};
  d.constraint_subset = std::move(subset);
  d.created_at = utc_now();
  return d;
}

// Revokes, when the rule ends by any path, the delegates it added that are still active.
class ActiveDelegateSweep {
 public:
  // Holds a reference, so the sweep has to be declared after its manager. Locals are destroyed in
  // reverse order, which keeps the manager alive while the destructor uses it.
  explicit ActiveDelegateSweep(DelegationManager& manager) : manager_(manager) {}
  ActiveDelegateSweep(const ActiveDelegateSweep&) = delete;
  ActiveDelegateSweep& operator=(const ActiveDelegateSweep&) = delete;
  // Called once the add has succeeded, so the list holds ids that the manager accepted.
  void track(std::string id) { ids_.push_back(std::move(id)); }
  ~ActiveDelegateSweep() {
    for (const std::string& id : ids_) {
      // The try sits inside the loop so that an exception for one id does not leave the remaining
      // delegates active.
      try {
        const Delegate* d = manager_.get(id);
        // The status is looked up again because the rule may have revoked the delegate itself, or
        // revoking an earlier id may have taken this one along. The result is dropped because a
        // destructor has no way to report it.
        if (d && d->status == DelegateStatus::Active) (void)manager_.revoke(id, "conformance suite cleanup");
      } catch (...) {
        // Nothing may escape a destructor; the next load replays a cut-short cascade.
      }
    }
  }

 private:
  DelegationManager& manager_;
  std::vector<std::string> ids_;
};

// Shared by the three rules that record a decision. They differ in text, type, confidence and
// confidentiality; the review requirement is fixed at Quick and the time is the moment of the
// call.
DecisionRecord conformance_decision(std::string decision, std::string rationale, std::string_view type,
                                    std::optional<double> confidence, ConfidentialityLevel confidentiality) {
  return DecisionRecord::create(std::move(decision), std::move(rationale), DecisionType::from_str(type), confidence, {}, {},
                                {}, {}, utc_now(), ReviewRequirement::Quick, confidentiality);
}

// The file is named after the record's id, so a rule can compute the path from the record it built
// without asking where it was stored.
fs::path decision_file(const TrustProject& p, const DecisionRecord& d) { return p.trust_dir / "decisions" / (d.id + ".json"); }

// ---- the rules ----------------------------------------------------------------------------

Outcome genesis_must_001(TrustProject& p) {
  if (metadata_readable(p.trust_dir / "genesis.json")) return Outcome::passed();
  return Outcome::failed("genesis.json does not exist in project directory");
}

Outcome genesis_must_002(TrustProject& p) {
  auto value = read_json_value_file(p.trust_dir / "genesis.json");
  if (!value) return Outcome::failed(fmt::format("cannot read genesis.json: {}", value.error().to_string()));
  // Has to come before the loop, since as_object is meant for a value that is an object. An array
  // or a bare string ends here with its own message.
  if (!value->is_object()) return Outcome::failed("genesis.json is not a JSON object");
  for (const char* key : {"org_id", "public_key_hex", "created_at"}) {
    // Looks for the presence of the keys and stops at the first one missing, so the message names
    // one field even when several are absent.
    if (!value->as_object().contains(key)) return Outcome::failed(fmt::format("genesis.json missing required field: {}", key));
  }
  return Outcome::passed();
}

Outcome del_must_001(TrustProject& p) {
  auto manager = DelegationManager::load(p.trust_dir);
  if (!manager) return Outcome::failed(fmt::format("DelegationManager.load failed: {}", manager.error().to_string()));
  return Outcome::passed();
}

Outcome del_must_002(TrustProject& p) {
  auto manager = DelegationManager::load(p.trust_dir);
  if (!manager) return Outcome::failed(fmt::format("load failed: {}", manager.error().to_string()));
  // Declared before the add so that every later return, including a failed revoke, passes through
  // the cleanup.
  ActiveDelegateSweep sweep(*manager);
  const std::string id = "del-conf-must002-" + uuid_prefix();
  if (auto added = manager->add_delegate(delegate(id, "conformance-test-delegate", ConstraintEnvelope{})); !added) {
    return Outcome::failed(fmt::format("add failed: {}", added.error().to_string()));
  }
  sweep.track(id);
  if (auto revoked = manager->revoke(id, "conformance test cleanup"); !revoked) {
    return Outcome::failed(fmt::format("revoke failed: {}", revoked.error().to_string()));
  }
  const Delegate* found = manager->get(id);
  // Revocation is expected to keep the delegate and change its status. A delegate that has
  // vanished is therefore a failure, not proof that it was revoked.
  if (!found) return Outcome::failed("delegate not found after revoke");
  if (found->status != DelegateStatus::Revoked) {
    return Outcome::failed(fmt::format("expected Revoked status, got {}", delegate_status_name(found->status)));
  }
  return Outcome::passed();
}

Outcome const_must_001(TrustProject& p) {
  // Without an envelope there is nothing to compare, and a pass would claim a check that did not
  // happen.
  if (!p.envelope) return Outcome::no_basis("project has no constraint envelope; reflexive tightening was not exercised");
  // An envelope compared with itself has to count as tighter, so the relation must accept
  // equality. A strict comparison would fail this rule.
  if (!p.envelope->is_tighter_than(*p.envelope)) return Outcome::failed("constraint envelope fails reflexive tightening");
  return Outcome::passed();
}

Outcome att_must_001(TrustProject& p) {
  const DecisionRecord d =
      conformance_decision("conformance-att-001", "attestation test", "testing", std::nullopt, ConfidentialityLevel::Public);
  auto anchor = p.record_decision(d);
  if (!anchor) return Outcome::failed(fmt::format("record_decision failed: {}", anchor.error().to_string()));
  if (!metadata_readable(decision_file(p, d))) return Outcome::failed("decision file not created");
  // record_decision returns the id of the anchor it made, and that id is the anchor's file name.
  // Both files are looked up because a reported success alone does not show that they were
  // written.
  if (!metadata_readable(p.trust_dir / "anchors" / (*anchor + ".json"))) return Outcome::failed("anchor file not created");
  return Outcome::passed();
}

Outcome att_must_002(TrustProject& p) {
  const DecisionRecord d =
      conformance_decision("conformance-att-002", "hash verification test", "testing", 0.99, ConfidentialityLevel::Public);
  if (auto anchor = p.record_decision(d); !anchor) {
    return Outcome::failed(fmt::format("record_decision failed: {}", anchor.error().to_string()));
  }
  // The hash is computed from the record read back from disk, not from the one in memory. A field
  // that the hash covers and that changes on its way through JSON therefore shows up as a mismatch
  // with the stored id.
  auto read = read_json_record<DecisionRecord>(decision_file(p, d));
  if (!read) return Outcome::failed(fmt::format("cannot read decision: {}", read.error().to_string()));
  const std::string expected = content_id("dec-", read->content_hash());
  if (read->id != expected) return Outcome::failed(fmt::format("content hash mismatch: id={}, expected={}", read->id, expected));
  return Outcome::passed();
}

Outcome anc_must_001(TrustProject& p) {
  if (is_dir(p.trust_dir / "anchors")) return Outcome::passed();
  return Outcome::failed("anchors/ directory does not exist");
}

// Works in two passes because the listing order says nothing about parentage: a child may be
// listed before its parent. The first pass collects all ids, the second looks up each parent among
// them. With anchors A and B, where B names A, the rule passes; if B names X and no file carries
// that id, it fails and reports B and X.
Outcome anc_must_002(TrustProject& p) {
  const fs::path dir = p.trust_dir / "anchors";
  if (!is_dir(dir)) return Outcome::no_basis("anchors/ directory does not exist; no parent chain to verify");
  auto files = list_records(dir, "read anchors: ", "dir entry: ");
  if (!files) return Outcome::failed(files.error());
  std::unordered_set<std::string> ids;
  for (const fs::path& file : *files) {
    auto anchor = read_json_record<AnchorRecord>(file);
    if (!anchor) return Outcome::failed(fmt::format("parse anchor {}: {}", file.string(), anchor.error().to_string()));
    ids.insert(anchor->anchor_id);
  }
  // A directory without anchors has no parent links to follow, so it is reported as undetermined
  // and not as a pass.
  if (ids.empty()) return Outcome::no_basis("anchors/ contains no anchor records; no parent chain to verify");
  auto again = list_records(dir, "read anchors: ", "dir entry: ");
  if (!again) return Outcome::failed(again.error());
  for (const fs::path& file : *again) {
    auto anchor = read_json_record<AnchorRecord>(file);
    if (!anchor) return Outcome::failed(fmt::format("parse anchor: {}", anchor.error().to_string()));
    // An anchor without a parent starts a chain and is accepted as it stands.
    if (anchor->parent_anchor_id && !ids.contains(*anchor->parent_anchor_id)) {
      return Outcome::failed(fmt::format("anchor {} references non-existent parent {}", anchor->anchor_id,
                                         *anchor->parent_anchor_id));
    }
  }
  return Outcome::passed();
}

Outcome ver_must_001(TrustProject& p) {
  auto report = p.verify();
  if (!report) return Outcome::failed(fmt::format("verify() failed: {}", report.error().to_string()));
  // Two different results end as failures here: a verification that could not finish, handled
  // above, and one that finished and found the project invalid. In a suite run this comes after
  // the rules that record decisions, so those fresh records are part of what is verified.
  if (report->is_valid) return Outcome::passed();
  return Outcome::failed(fmt::format("verify() returned is_valid=false with {} issues", report->issues.size()));
}

Outcome post_must_001(TrustProject& p) {
  // The posture is moved only if the project has none yet. A project that already has one keeps
  // it, and the rule then just confirms that it can be read.
  if (!p.posture_level()) {
    if (auto moved = p.transition_posture(vrix::TrustLevel::Autonomous, "conformance test: set initial posture"); !moved) {
      return Outcome::failed(fmt::format("transition_posture failed: {}", moved.error().to_string()));
    }
  }
  // Asks the project again, because a successful return from the transition does not by itself
  // show that the level was stored.
  if (p.posture_level()) return Outcome::passed();
  return Outcome::failed("posture() returned None after transition");
}

Outcome mir_must_001(TrustProject& p) {
  const ExecutionRecord record = ExecutionRecord::create("conformance test action", "passed",
                                                         CompetencyCategory::ContextualWisdom, std::nullopt, utc_now());
  auto id = MirrorManager(p.trust_dir).record_execution(record);
  if (!id) return Outcome::failed(fmt::format("record_execution failed: {}", id.error().to_string()));
  // The id returned by the manager names the file, so this checks the storage location as well as
  // the success of the call.
  if (!metadata_readable(p.trust_dir / "mirror" / "execution" / (*id + ".json"))) {
    return Outcome::failed("execution record file not found");
  }
  return Outcome::passed();
}

Outcome del_should_001(TrustProject& p) {
  auto manager = DelegationManager::load(p.trust_dir);
  if (!manager) return Outcome::failed(fmt::format("load: {}", manager.error().to_string()));
  ActiveDelegateSweep sweep(*manager);
  // The parent blocks "deploy" and the child blocks "deploy" and "delete". Blocking more is
  // tighter, so the child keeps everything the parent forbids and the sub-delegation has to be
  // accepted.
  ConstraintEnvelope parent_subset;
  parent_subset.operational.blocked_actions = {"deploy"};
  const std::string parent_id = "del-parent-should001-" + uuid_prefix();
  if (auto added = manager->add_delegate(delegate(parent_id, "parent-del", parent_subset)); !added) {
    return Outcome::failed(fmt::format("add parent: {}", added.error().to_string()));
  }
  sweep.track(parent_id);
  ConstraintEnvelope child_subset = parent_subset;
  child_subset.operational.blocked_actions.push_back("delete");
  Delegate child = delegate("del-child-should001-" + uuid_prefix(), "child-del", child_subset);
  child.depth = 1;
  // Copied before the child is moved into sub_delegate, because its own id cannot be relied on
  // afterwards.
  const std::string child_id = child.delegate_id;
  if (auto added = manager->sub_delegate(parent_id, std::move(child)); !added) {
    return Outcome::failed(fmt::format("tighter child delegation should succeed: {}", added.error().to_string()));
  }
  // Neither delegate is revoked in the body, so the sweep does it on the way out, parent first. If
  // that already revokes the child, the sweep finds it inactive and skips it.
  sweep.track(child_id);
  return Outcome::passed();
}

// Follows the same add, revoke and look-up sequence as del_must_002, under an id prefix of its own
// so that the leftovers of the two rules can be told apart.
Outcome del_should_002(TrustProject& p) {
  auto manager = DelegationManager::load(p.trust_dir);
  if (!manager) return Outcome::failed(fmt::format("load: {}", manager.error().to_string()));
  ActiveDelegateSweep sweep(*manager);
  const std::string id = "del-revtest-should002-" + uuid_prefix();
  if (auto added = manager->add_delegate(delegate(id, "revoke-test", ConstraintEnvelope{})); !added) {
    return Outcome::failed(fmt::format("add: {}", added.error().to_string()));
  }
  sweep.track(id);
  if (auto revoked = manager->revoke(id, "test"); !revoked) {
    return Outcome::failed(fmt::format("revoke: {}", revoked.error().to_string()));
  }
  const Delegate* found = manager->get(id);
  if (!found) return Outcome::failed("delegate not found");
  if (found->status != DelegateStatus::Revoked) {
    return Outcome::failed(fmt::format("expected Revoked, got {}", delegate_status_name(found->status)));
  }
  return Outcome::passed();
}

Outcome const_should_001(TrustProject& p) {
  if (!p.envelope) return Outcome::no_basis("project has no constraint envelope; hash determinism was not exercised");
  // The envelope is hashed twice without a change in between, so a difference can only come from
  // the hashing itself, for example from an unstable iteration order.
  const std::string first = p.envelope->envelope_hash();
  const std::string second = p.envelope->envelope_hash();
  if (first != second) return Outcome::failed(fmt::format("hash not deterministic: {} != {}", first, second));
  return Outcome::passed();
}

Outcome att_should_001(TrustProject& p) {
  // A copy and not a reference, since record_milestone is expected to change the manifest of this
  // same project. If the count was 7, any value from 8 upwards passes.
  const std::uint64_t before = p.manifest.anchor_count;
  if (auto recorded = p.record_milestone("0.0.1-conformance", "conformance milestone", std::nullopt); !recorded) {
    return Outcome::failed(fmt::format("record_milestone: {}", recorded.error().to_string()));
  }
  if (p.manifest.anchor_count > before) return Outcome::passed();
  return Outcome::failed("milestone did not create an anchor");
}

Outcome anc_should_001(TrustProject& p) {
  const fs::path dir = p.trust_dir / "anchors";
  if (!is_dir(dir)) return Outcome::no_basis("anchors/ directory does not exist; no signature was verified");
  auto files = list_records(dir, "read: ", "entry: ");
  if (!files) return Outcome::failed(files.error());
  std::size_t seen = 0;
  for (const fs::path& file : *files) {
    auto anchor = read_json_record<AnchorRecord>(file);
    if (!anchor) return Outcome::failed(fmt::format("parse: {}", anchor.error().to_string()));
    ++seen;
    // Tested apart from the hex check so that a missing signature and a malformed one give
    // different messages.
    if (anchor->signature.empty()) return Outcome::failed(fmt::format("anchor {} has empty signature", anchor->anchor_id));
    if (!vrix::Signature::from_hex(anchor->signature)) {
      return Outcome::failed(fmt::format("anchor {} has invalid signature hex", anchor->anchor_id));
    }
  }
  // Zero anchors would otherwise fall through to a pass although the loop never looked at a
  // signature.
  if (seen == 0) return Outcome::no_basis("anchors/ contains no anchor records; no signature was verified");
  return Outcome::passed();
}

// Puts the record's earlier bytes back by atomic replacement, once, on whichever path the
// rule leaves by.
class RecordRestore {
 public:
  // Keeps the file's exact bytes instead of a parsed record. Writing the record out again could
  // change its spacing or key order and leave a different file behind.
  RecordRestore(fs::path path, std::string bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}
  RecordRestore(const RecordRestore&) = delete;
  RecordRestore& operator=(const RecordRestore&) = delete;
  DravelResult<void> restore() {
    // Makes an explicit call and the later destructor count as one restore, so the destructor does
    // not write again after the lock has served its purpose.
    if (done_) return {};
    done_ = true;
    return atomic_write(path_, bytes_);
  }
  ~RecordRestore() {
    try {
      (void)restore();
    } catch (...) {
    }
  }

 private:
  fs::path path_;
  std::string bytes_;
  bool done_ = false;
};

// Damages one stored decision, verifies, and puts the record back before judging the result. The
// steps depend on their order: lock, read, arm the restore, write, verify, restore, and only then
// look at the report. A return before the write has nothing to undo, and a return after it goes
// through RecordRestore.
Outcome ver_should_001(TrustProject& p) {
  const fs::path dir = p.trust_dir / "decisions";
  if (!is_dir(dir)) return Outcome::no_basis("decisions/ directory does not exist; no record was tampered and no verify ran");
  // The empty entry prefix means an error partway through the listing is ignored, because a single
  // record is enough for this rule.
  auto files = list_records(dir, "read: ", "");
  if (!files) return Outcome::failed(files.error());
  if (files->empty()) return Outcome::no_basis("decisions/ contains no records; no record was tampered and no verify ran");
  // Any decision will do, so the first one listed is taken, and which one that is may differ
  // between file systems.
  const fs::path target = files->front();
  // Verification takes no lock, so the lock is what keeps writers off while the record
  // is tampered: held from the tampering write until the record is back.
  auto lock = FileLock::acquire(p.trust_dir / ".lock", kDirectoryLockTimeout);
  if (!lock) return Outcome::failed(fmt::format("lock: {}", lock.error().to_string()));
  // Read under the lock, so that a writer who respects it cannot change the record between this
  // copy and the restore.
  auto original = read_file_bytes(target);
  if (!original) return Outcome::failed(fmt::format("read: {}", original.error().detail()));
  auto record = core::json::read<DecisionRecord>(*original);
  if (!record) return Outcome::failed(fmt::format("parse: {}", record.error().message));
  // Changes the content but leaves the id alone. The id is derived from the content hash, so the
  // two no longer agree, and that is the mismatch verification has to find.
  record->decision += "-TAMPERED";
  // Created before the tampering write so that a write that fails or throws is covered too. Being
  // declared after the lock, it is destroyed first, which puts the record back while the lock is
  // still held.
  RecordRestore restore(target, *original);
  if (auto w = atomic_write(target, pretty_text(record->to_tree())); !w) {
    return Outcome::failed(fmt::format("write tampered: {}", w.error().to_string()));
  }
  auto report = p.verify();
  // Restored explicitly, although the destructor would do it, because the destructor swallows
  // errors and a record that stays damaged has to be reported. The report, even a failed one, is
  // looked at only afterwards.
  if (auto restored = restore.restore(); !restored) {
    return Outcome::failed(fmt::format("restore: {}", restored.error().to_string()));
  }
  if (!report) return Outcome::failed(fmt::format("verify: {}", report.error().to_string()));
  for (const VerificationIssue& issue : report->issues) {
    // Only this issue type proves the detection. Other issues may have been in the project before
    // and do not count.
    if (issue.issue_type == "content_hash_mismatch") return Outcome::passed();
  }
  return Outcome::failed("verify did not detect content hash mismatch after tampering");
}

// Expects a refusal, and for one particular reason. In a suite run post_must_001 comes first, so a
// project that started without a posture is at Autonomous by now. A transition that succeeds fails
// the rule and leaves the project at the new level.
Outcome post_should_001(TrustProject& p) {
  auto moved = p.transition_posture(vrix::TrustLevel::Untrusted, "attempt invalid skip from Autonomous to Untrusted");
  if (moved) return Outcome::failed("invalid posture transition was not rejected");
  if (moved.error().kind() == DravelError::Kind::InvalidPostureTransition) return Outcome::passed();
  // Some other check refused the move, so the run shows nothing about the level-skip guard, and
  // neither a pass nor a failure would be justified.
  return Outcome::no_basis(fmt::format("posture transition was refused before the level-skip guard was reached: {}",
                                       moved.error().to_string()));
}

Outcome mir_should_001(TrustProject& p) {
  const MirrorManager mirror(p.trust_dir);
  // The ids are needed just for the success test; the rule accepts the manager's word that each
  // record was stored.
  if (auto id = mirror.record_escalation(EscalationRecord::create("test escalation", std::nullopt, "senior", utc_now())); !id) {
    return Outcome::failed(fmt::format("escalation: {}", id.error().to_string()));
  }
  if (auto id = mirror.record_intervention(InterventionRecord::create("test intervention", "test context", std::nullopt,
                                                                       CompetencyCategory::EthicalJudgment, utc_now()));
      !id) {
    return Outcome::failed(fmt::format("intervention: {}", id.error().to_string()));
  }
  return Outcome::passed();
}

Outcome mir_should_002(TrustProject& p) {
  const MirrorManager mirror(p.trust_dir);
  const ExecutionRecord record = ExecutionRecord::create("competency map test", "success",
                                                         CompetencyCategory::CreativeSynthesis, std::nullopt, utc_now());
  if (auto id = mirror.record_execution(record); !id) return Outcome::failed(fmt::format("record: {}", id.error().to_string()));
  // The map is built from what the manager loads, not from the record in hand, so recording and
  // loading both have to work for the rule to pass.
  const CompetencyMap map = CompetencyMap::from_records(mirror.load_records());
  if (map.distribution.empty()) return Outcome::failed("competency map is empty after recording execution");
  return Outcome::passed();
}

Outcome hold_should_001(TrustProject& p) {
  auto holds = HoldManager::load(p.trust_dir);
  if (!holds) return Outcome::failed(fmt::format("load: {}", holds.error().to_string()));
  HoldRecord hold;
  hold.hold_id = "hold-conf-" + uuid_text();
  hold.action = "test_action";
  hold.reason = "test reason";
  hold.dimension = "operational";
  hold.created_at = utc_now();
  // Copied because the hold is moved into create, while the id is needed again for the resolve and
  // the final look-up.
  const std::string hold_id = hold.hold_id;
  if (auto created = holds->create(std::move(hold)); !created) {
    return Outcome::failed(fmt::format("create: {}", created.error().to_string()));
  }
  // A hold is resolved in the name of a delegate, so one is added just for this, and the manager
  // that knows it is handed to resolve. The delegate manager is loaded after the hold exists, so a
  // failure from here on leaves the hold unresolved in the project.
  auto delegates = DelegationManager::load(p.trust_dir);
  if (!delegates) return Outcome::failed(fmt::format("load delegation: {}", delegates.error().to_string()));
  ActiveDelegateSweep sweep(*delegates);
  const std::string resolver = "del-holdres-" + uuid_prefix();
  if (auto added = delegates->add_delegate(delegate(resolver, "hold-resolver", std::nullopt)); !added) {
    return Outcome::failed(fmt::format("add delegate: {}", added.error().to_string()));
  }
  // The body never revokes the resolver, so the sweep is what ends its authority, on success as
  // well as on failure.
  sweep.track(resolver);
  if (auto resolved = holds->resolve(hold_id, resolver, true, "approved by test", *delegates); !resolved) {
    return Outcome::failed(fmt::format("resolve: {}", resolved.error().to_string()));
  }
  const HoldRecord* found = holds->get(hold_id);
  if (!found) return Outcome::failed("hold not found after resolve");
  // The hold is looked up again because resolve also serves rejections: a successful return does
  // not say which status was stored.
  if (found->status != HoldStatus::Approved) {
    return Outcome::failed(fmt::format("expected Approved, got {}", hold_status_name(found->status)));
  }
  return Outcome::passed();
}

Outcome genesis_may_001(TrustProject& p) {
  auto value = read_json_value_file(p.trust_dir / "genesis.json");
  if (!value) return Outcome::failed(fmt::format("read: {}", value.error().to_string()));
  std::string org_id;
  if (value->is_object()) {
    if (const Json* org = value->as_object().find("org_id"); org && org->is_string()) org_id = org->as_string();
  }
  const std::string& name = p.manifest.project_name;
  // Containment in either direction is enough: org_id "north-lab" matches the project name
  // "north", and the reverse holds too. The comparison is case-sensitive.
  if (org_id.find(name) != std::string::npos || name.find(org_id) != std::string::npos) return Outcome::passed();
  return Outcome::failed(fmt::format("genesis org_id '{}' does not match project name '{}'", org_id, name));
}

Outcome anc_may_001(TrustProject& p) {
  // The tip is worked out from the anchor files and the operational public key, independently of
  // the manifest, so that the manifest's own claim has something to be compared with.
  auto derived = anchor_chain::derive_tip(p.trust_dir / "anchors", p.operational_public_key, p.signature_memo());
  if (!derived) {
    return Outcome::failed(fmt::format("cannot derive the tip from the signed anchor set: {}", derived.error().to_string()));
  }
  // Compares two optionals, so a project without anchors passes when the manifest names none
  // either, and an id on one side only is a mismatch.
  if (derived->tip == p.manifest.last_anchor_id) return Outcome::passed();
  return Outcome::failed(fmt::format("manifest last_anchor_id ({}) != the tip derived from the signed anchor set ({})",
                                     optional_debug(p.manifest.last_anchor_id), optional_debug(derived->tip)));
}

Outcome att_may_001(TrustProject& p) {
  // Secret is used because it differs from Public, the level the other recording rules use, so a
  // level lost in storage would be noticed if it fell back to Public.
  const DecisionRecord d =
      conformance_decision("confidentiality test", "test", "security", std::nullopt, ConfidentialityLevel::Secret);
  if (auto anchor = p.record_decision(d); !anchor) return Outcome::failed(fmt::format("record: {}", anchor.error().to_string()));
  auto read = read_json_record<DecisionRecord>(decision_file(p, d));
  if (!read) return Outcome::failed(fmt::format("read: {}", read.error().to_string()));
  if (read->confidentiality == ConfidentialityLevel::Secret) return Outcome::passed();
  return Outcome::failed(
      fmt::format("confidentiality level not preserved: expected Secret, got {}", confidentiality_name(read->confidentiality)));
}

Outcome ver_may_001(TrustProject& p) {
  auto report = p.verify();
  if (!report) return Outcome::failed(fmt::format("verify: {}", report.error().to_string()));
  const ProjectManifest& m = p.manifest;
  // The manifest counts are lower bounds. With a decision_count of 5, a report of 5 or 6 checked
  // decisions passes and a report of 4 fails. One count falling short is enough to fail the rule.
  if (report->decisions_checked < m.decision_count || report->milestones_checked < m.milestone_count) {
    return Outcome::failed(fmt::format(
        "verification counts off: decisions checked={} (manifest={}), milestones checked={} (manifest={})",
        report->decisions_checked, m.decision_count, report->milestones_checked, m.milestone_count));
  }
  return Outcome::passed();
}

using RuleBody = Outcome (*)(TrustProject&);

// A plain function pointer, not std::function, so that the table below can be constexpr.
struct RuleEntry {
  std::string_view id;
  RuleBody body;
};

// The order has no effect here, since run_test searches by id and takes the first match; the run
// order comes from RULES. A new rule needs an entry in both tables under the same id.
constexpr RuleEntry kBodies[] = {
    {"GENESIS-MUST-001", genesis_must_001}, {"GENESIS-MUST-002", genesis_must_002}, {"DEL-MUST-001", del_must_001},
    {"DEL-MUST-002", del_must_002},         {"CONST-MUST-001", const_must_001},     {"ATT-MUST-001", att_must_001},
    {"ATT-MUST-002", att_must_002},         {"ANC-MUST-001", anc_must_001},         {"ANC-MUST-002", anc_must_002},
    {"VER-MUST-001", ver_must_001},         {"POST-MUST-001", post_must_001},       {"MIR-MUST-001", mir_must_001},
    {"DEL-SHOULD-001", del_should_001},     {"DEL-SHOULD-002", del_should_002},     {"CONST-SHOULD-001", const_should_001},
    {"ATT-SHOULD-001", att_should_001},     {"ANC-SHOULD-001", anc_should_001},     {"VER-SHOULD-001", ver_should_001},
    {"POST-SHOULD-001", post_should_001},   {"MIR-SHOULD-001", mir_should_001},     {"MIR-SHOULD-002", mir_should_002},
    {"HOLD-SHOULD-001", hold_should_001},   {"GENESIS-MAY-001", genesis_may_001},   {"ANC-MAY-001", anc_may_001},
    {"ATT-MAY-001", att_may_001},           {"VER-MAY-001", ver_may_001},
};

}  // namespace conformance_rule_ops

TestOutcome run_test(std::string_view id, TrustProject& project) {
  using namespace conformance_rule_ops;
  for (const RuleEntry& entry : kBodies) {
    // The guard surrounds the whole body. When a rule throws, its locals are destroyed during
    // unwinding, so delegate sweeps and the record restore have already run by the time the Panic
    // outcome is made.
    if (entry.id == id) return run_guarded([&] { return entry.body(project); });
  }
  return TestOutcome::failed(fmt::format("unknown test ID: {}", id));
}

}  // namespace verided::dravel::conformance
