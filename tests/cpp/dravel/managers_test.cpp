/*
 * Exercises the dravel managers end to end against real files: identifier rules, delegates with
 * their delegation chains and cascading revocation, holds resolved by delegates, and mirror
 * records summed up into a competency map. Tests that touch disk work in a scratch directory,
 * drive a manager, then check the returned value, the exact error text and what lies on disk.
 * Loading a second manager from the same directory shows what was persisted, and files planted by
 * hand before a load show how it treats foreign, damaged or half-finished state. Delegates must be
 * registered before a hold can be resolved, since resolving looks the delegate up in the
 * delegation manager passed in.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "dravel/delegation.hpp"
#include "dravel/identifier.hpp"
#include "dravel/mirror.hpp"
#include "dravel/record_json.hpp"

namespace verided::dravel {
namespace {

namespace fs = std::filesystem;

// Owns a unique temporary directory for one test and deletes it with its contents on destruction.
// Declare it before the managers that use its path, so that it is destroyed after them.
struct TrustDir {
  fs::path path;
  TrustDir() {
    std::string templ = (fs::temp_directory_path() / "dravel-managers-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the writable buffer of a named
    // string rather than a temporary path.
    path = ::mkdtemp(templ.data());
  }
  ~TrustDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the whole test run.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // Creates missing parent directories first, so a test can plant a file in a subdirectory that no
  // manager has made yet.
  void write(const fs::path& rel, std::string_view text) const {
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary) << text;
  }
};

// Builds a delegate whose name equals its id and leaves the other fields at their defaults. The
// depth has to be passed for children, because sub_delegate checks it against the parent instead
// of filling it in; 0 suits a root.
Delegate delegate(std::string id, std::vector<std::string> dimensions, std::uint32_t depth = 0) {
  Delegate d;
  d.delegate_id = std::move(id);
  d.name = d.delegate_id;
  d.dimensions = std::move(dimensions);
  d.depth = depth;
  return d;
}

TEST(Identifier, Rules) {
  // A null error marks an id that must be accepted; otherwise the full error text must match.
  struct Case {
    const char* id;
    const char* prefix;
    const char* error;
  };
  // The expected texts also pin the order of the checks. A slash or a dot is outside the allowed
  // characters too, yet 'del-a/b' and 'del-..' must report the more specific separator and
  // traversal errors. The last row holds a UTF-8 accented letter, so alphanumeric is not limited
  // to ASCII.
  const Case cases[] = {
      {"", "del-", "invalid identifier: identifier is empty"},
      {"del-a/b", "del-", "invalid identifier: identifier 'del-a/b' contains path separator"},
      {"del-..", "del-", "invalid identifier: identifier 'del-..' contains path traversal"},
      {".", "", "invalid identifier: identifier is '.'"},
      {"abc-1", "del-", "invalid identifier: identifier 'abc-1' does not start with expected prefix 'del-'"},
      {"del-a b", "del-", "invalid identifier: identifier 'del-a b' contains invalid characters (allowed: alphanumeric, -, _)"},
      {"del-\xc3\xa9_1", "del-", nullptr},
  };
  for (const Case& c : cases) {
    auto r = validate_identifier(c.id, c.prefix);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.id;
    } else {
      ASSERT_FALSE(r.has_value()) << c.id;
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
  // The explicit length of 7 keeps the embedded NUL and the 'b' after it. Built as a plain C
  // string, the id would stop at 'del-a', which is valid, and the check would prove nothing.
  EXPECT_FALSE(validate_identifier(std::string("del-a\0b", 7), "del-").has_value());
  for (const char* name : {"x.json", "a.b.json"}) EXPECT_TRUE(has_json_extension(name)) << name;
  // The match is case-sensitive and needs a name before the dot, so a bare '.json' fails. Names
  // with a suffix after '.json', such as 'x.json.tmp.1', must not count as records.
  for (const char* name : {"x.JSON", ".json", "..", "notes.txt", "x.json.tmp.1", "json", "x."}) {
    EXPECT_FALSE(has_json_extension(name)) << name;
  }
}

TEST(Delegation, AddAndSubDelegateChecks) {
  TrustDir dir;
  auto m = DelegationManager::load(dir.path);
  ASSERT_TRUE(m.has_value());
  // Loading an empty directory succeeds and creates nothing on disk.
  EXPECT_FALSE(fs::exists(dir.path / "delegates"));
  EXPECT_TRUE(m->add_delegate(delegate("del-empty", {})).has_value());
  // Dimension names are matched exactly, so a capital letter is enough to be refused.
  auto bad_dimension = m->add_delegate(delegate("del-x", {"Operational"}));
  ASSERT_FALSE(bad_dimension.has_value());
  EXPECT_EQ(bad_dimension.error().to_string(),
            "delegation error: invalid dimension 'Operational'; valid dimensions are: operational, data_access, "
            "financial, temporal, communication");
  ASSERT_TRUE(m->add_delegate(delegate("del-p", {"operational", "data_access"})).has_value());
  auto again = m->add_delegate(delegate("del-p", {}));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "delegation error: delegate 'del-p' already exists");

  // Depth 1 is correct under a root, so the dimension is the only rule this child breaks: its
  // dimensions must be a subset of the parent's.
  auto wrong_dim = m->sub_delegate("del-p", delegate("del-c", {"financial"}, 1));
  ASSERT_FALSE(wrong_dim.has_value());
  EXPECT_EQ(wrong_dim.error().to_string(),
            "delegation error: child dimension 'financial' is not in parent's dimensions [\"operational\", \"data_access\"]");
  ASSERT_TRUE(m->sub_delegate("del-p", delegate("del-c", {"operational"}, 1)).has_value());
  auto depth = m->sub_delegate("del-c", delegate("del-d", {}, 5));
  ASSERT_FALSE(depth.has_value());
  EXPECT_EQ(depth.error().to_string(), "delegation error: child depth must be 2 (parent depth 1 + 1), got 5");
  // The helper never sets parent_id; sub_delegate fills it in on the stored record.
  EXPECT_EQ(m->get("del-c")->parent_id, "del-p");

  std::string parent = "del-c";
  // Extends the chain from del-c at depth 1 down to del-l10 at depth 10, the deepest level
  // allowed. Each pass makes the new delegate the next parent.
  for (std::uint32_t level = 2; level <= 10; ++level) {
    const std::string id = "del-l" + std::to_string(level);
    ASSERT_TRUE(m->sub_delegate(parent, delegate(id, {}, level)).has_value()) << level;
    parent = id;
  }
  // Depth 11 is right for a parent at depth 10, so only the maximum can refuse it.
  auto too_deep = m->sub_delegate(parent, delegate("del-l11", {}, 11));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().to_string(), "delegation error: child depth 11 exceeds max_depth 10");

  // This child has a default envelope and thus lacks the parent's block on 'deploy', which makes
  // it looser. Its depth of 1 fits both parents tried below, so the outcome turns on the
  // constraint comparison alone.
  Delegate loose = delegate("del-loose", {}, 1);
  loose.constraint_subset = ConstraintEnvelope{};
  Delegate tight_parent = delegate("del-tp", {});
  tight_parent.constraint_subset = ConstraintEnvelope{};
  tight_parent.constraint_subset->operational.blocked_actions = {"deploy"};
  ASSERT_TRUE(m->add_delegate(tight_parent).has_value());
  auto not_tighter = m->sub_delegate("del-tp", loose);
  ASSERT_FALSE(not_tighter.has_value());
  EXPECT_EQ(not_tighter.error().to_string(), "delegation error: child constraint_subset is not tighter than parent's");
  EXPECT_TRUE(m->sub_delegate("del-p", loose).has_value());  // the parent carries no subset

  Delegate expired_parent = delegate("del-ex", {});
  // add_delegate keeps the status it is given, which lets the test store a parent that is already
  // expired.
  expired_parent.status = DelegateStatus::Expired;
  ASSERT_TRUE(m->add_delegate(expired_parent).has_value());
  auto inactive = m->sub_delegate("del-ex", delegate("del-k", {}, 1));
  ASSERT_FALSE(inactive.has_value());
  EXPECT_EQ(inactive.error().to_string(), "delegation error: parent delegate 'del-ex' is not active (status: Expired)");
}

TEST(Delegation, RevocationPlanLogAndReload) {
  TrustDir dir;
  auto m = DelegationManager::load(dir.path);
  ASSERT_TRUE(m.has_value());
  ASSERT_TRUE(m->add_delegate(delegate("del-a", {"operational"})).has_value());
  ASSERT_TRUE(m->sub_delegate("del-a", delegate("del-b", {"operational"}, 1)).has_value());
  ASSERT_TRUE(m->sub_delegate("del-b", delegate("del-c", {}, 2)).has_value());
  // Revoking the leaf first separates the two results below: the returned list holds only newly
  // revoked ids, while the callback also gets del-c, which was revoked earlier. Both run from
  // parent to child.
  ASSERT_TRUE(m->revoke("del-c", "early").has_value());
  std::vector<std::string> observed;
  auto revoked = m->revoke("del-a", "done", [&](const std::string& id, const std::string&) { observed.push_back(id); });
  ASSERT_TRUE(revoked.has_value());
  EXPECT_EQ(*revoked, (std::vector<std::string>{"del-a", "del-b"}));
  EXPECT_EQ(observed, (std::vector<std::string>{"del-a", "del-b", "del-c"}));
  EXPECT_FALSE(fs::exists(dir.path / "delegates" / ".wal"));
  // Revoking again is not an error; it succeeds with an empty list. The id also stays taken, so it
  // cannot be added afresh.
  EXPECT_TRUE(m->revoke("del-a", "again")->empty());
  EXPECT_FALSE(m->add_delegate(delegate("del-a", {})).has_value());
  EXPECT_TRUE(m->list_active().empty());

  auto reloaded = DelegationManager::load(dir.path);
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_EQ(reloaded->list_all().size(), 3u);
  EXPECT_EQ(reloaded->get("del-b")->status, DelegateStatus::Revoked);
  // The hash covers the ids sorted and joined by newlines with none at the end, so the order in
  // which a plan lists them does not matter.
  EXPECT_EQ(planned_revocations_hash({"del-b", "del-a"}), core::sha256_hex("del-a\ndel-b"));
}

TEST(Delegation, LogReplayAndTamper) {
  TrustDir dir;
  {
    // The inner scope ends this manager before the log is planted, leaving only del-a's record on
    // disk for the next load.
    auto m = DelegationManager::load(dir.path);
    ASSERT_TRUE(m->add_delegate(delegate("del-a", {})).has_value());
  }
  // del-gone has no record. Replay must pass over it and still revoke del-a, rather than fail the
  // load.
  const std::string plan_hash = planned_revocations_hash({"del-a", "del-gone"});
  dir.write("delegates/.wal", R"({"planned_revocations":["del-a","del-gone"],"timestamp":"2026-01-01T00:00:00Z","hash":")" +
                                  plan_hash + "\"}");
  // Neither file has the exact '.json' extension, and neither holds valid JSON, so the load
  // succeeds only if both are ignored.
  dir.write("delegates/notes.txt", "x");
  dir.write("delegates/x.JSON", "x");
  auto replayed = DelegationManager::load(dir.path);
  ASSERT_TRUE(replayed.has_value()) << replayed.error().to_string();
  EXPECT_EQ(replayed->get("del-a")->status, DelegateStatus::Revoked);
  EXPECT_FALSE(fs::exists(dir.path / "delegates" / ".wal"));
  // Reads the record file directly, because the replayed revocation must reach disk and not just
  // the manager's memory before the log is deleted.
  auto on_disk = read_json_record<Delegate>(dir.path / "delegates" / "del-a.json");
  EXPECT_EQ(on_disk->status, DelegateStatus::Revoked);

  // This hash has the length of a SHA-256 hex digest but does not belong to the plan, so the load
  // must stop instead of replaying.
  dir.write("delegates/.wal", R"({"planned_revocations":["del-a"],"timestamp":"2026-01-01T00:00:00Z","hash":")" +
                                  std::string(64, '0') + "\"}");
  auto tampered = DelegationManager::load(dir.path);
  ASSERT_FALSE(tampered.has_value());
  EXPECT_EQ(tampered.error().to_string(), "tamper detected: WAL file at " + (dir.path / "delegates" / ".wal").string() +
                                              " has been tampered (hash mismatch)");
  // The mismatching log has to go first, or it would make the next load fail as well.
  fs::remove(dir.path / "delegates" / ".wal");
  Delegate renamed = delegate("del-y", {});
  // The file is called x.json but holds del-y: delegates are keyed by the id inside the record,
  // not by the file name.
  dir.write("delegates/x.json", pretty_text(renamed.to_tree()));
  auto loaded = DelegationManager::load(dir.path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_NE(loaded->get("del-y"), nullptr);
}

// Builds a hold that varies only in id and dimension. The id is taken as given, so callers supply
// the 'hold-' prefix, or leave it out to provoke an error.
HoldRecord hold(std::string id, std::string dimension) {
  HoldRecord h;
  h.hold_id = std::move(id);
  h.action = "deploy";
  h.reason = "cost";
  h.dimension = std::move(dimension);
  return h;
}

TEST(Holds, CreateAndResolve) {
  TrustDir dir;
  auto delegates = DelegationManager::load(dir.path);
  ASSERT_TRUE(delegates->add_delegate(delegate("del-a", {"operational"})).has_value());
  ASSERT_TRUE(delegates->add_delegate(delegate("del-f", {"financial"})).has_value());
  Delegate lapsed = delegate("del-old", {"financial"});
  // One billion seconds after the epoch is 2001-09-09T01:46:40Z, the time quoted in the refusal
  // below. The status stays active, so it is the expiry date that bars this delegate.
  lapsed.expiry = core::UtcNanos(std::chrono::seconds(1'000'000'000));
  ASSERT_TRUE(delegates->add_delegate(lapsed).has_value());
  ASSERT_TRUE(delegates->sub_delegate("del-a", delegate("del-child", {}, 1)).has_value());
  auto holds = HoldManager::load(dir.path);
  ASSERT_TRUE(holds.has_value());
  auto bad = holds->create(hold("h-1", "financial"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "invalid identifier: identifier 'h-1' does not start with expected prefix 'hold-'");
  // A refused id must be caught before anything is written.
  EXPECT_FALSE(fs::exists(dir.path / "holds" / "h-1.json"));
  ASSERT_TRUE(holds->create(hold("hold-1", "financial")).has_value());
  ASSERT_TRUE(holds->create(hold("hold-2", "financial")).has_value());

  struct Case {
    const char* delegate_id;
    std::string error;
  };
  // All of these attempts target hold-1, so a refusal must leave it pending for the later ones to
  // reach their own check.
  const std::vector<Case> refusals = {
      {"del-x", "hold error: delegate 'del-x' not found for hold resolution"},
      {"del-a", "hold error: delegate 'del-a' does not have authority over dimension 'financial'"},
      {"del-old", "hold error: delegate 'del-old' expired at 2001-09-09T01:46:40Z and can no longer resolve holds"},
  };
  for (const Case& c : refusals) {
    auto r = holds->resolve("hold-1", c.delegate_id, true, std::nullopt, *delegates);
    ASSERT_FALSE(r.has_value()) << c.delegate_id;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  ASSERT_TRUE(delegates->revoke("del-a", "r").has_value());
  // del-a also lacks the financial dimension, yet the error names its status: activity is checked
  // before authority.
  auto revoked = holds->resolve("hold-1", "del-a", true, std::nullopt, *delegates);
  EXPECT_EQ(revoked.error().to_string(), "hold error: delegate 'del-a' is not active (status: Revoked)");

  // Passing false denies the hold. Leaving out the reason is allowed and is stored as an explicit
  // null in the file.
  ASSERT_TRUE(holds->resolve("hold-1", "del-f", false, std::nullopt, *delegates).has_value());
  const HoldRecord* resolved = holds->get("hold-1");
  EXPECT_EQ(resolved->status, HoldStatus::Denied);
  EXPECT_EQ(resolved->resolved_by, "del-f");
  EXPECT_TRUE(resolved->resolved_at.has_value());
  EXPECT_NE(read_file_bytes(dir.path / "holds" / "hold-1.json")->find("\"resolved_reason\": null"), std::string::npos);
  // A decision is final; even the delegate that made it cannot turn a denial into an approval.
  auto twice = holds->resolve("hold-1", "del-f", true, std::nullopt, *delegates);
  EXPECT_EQ(twice.error().to_string(), "hold error: hold 'hold-1' is not pending (status: Denied)");
  ASSERT_EQ(holds->list_pending().size(), 1u);
  EXPECT_EQ(holds->list_pending()[0]->hold_id, "hold-2");

  auto reloaded = HoldManager::load(dir.path);
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_EQ(reloaded->get("hold-1")->status, HoldStatus::Denied);
  // One record with a bad id fails the whole load of holds, whereas the mirror skips bad records
  // with a warning.
  dir.write("holds/abc.json", pretty_text(hold("abc", "x").to_tree()));
  auto refused = HoldManager::load(dir.path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "invalid identifier: identifier 'abc' does not start with expected prefix 'hold-'");
}

TEST(Holds, FailedWriteLeavesTheHoldPending) {
  TrustDir dir;
  auto delegates = DelegationManager::load(dir.path);
  ASSERT_TRUE(delegates->add_delegate(delegate("del-f", {"financial"})).has_value());
  auto holds = HoldManager::load(dir.path);
  ASSERT_TRUE(holds->create(hold("hold-1", "financial")).has_value());
  // A directory in place of the record file makes the replacing rename fail.
  fs::remove(dir.path / "holds" / "hold-1.json");
  fs::create_directories(dir.path / "holds" / "hold-1.json" / "x");
  ASSERT_FALSE(holds->resolve("hold-1", "del-f", true, std::nullopt, *delegates).has_value());
  // Memory must not run ahead of disk. If the hold were marked approved here, a reload would
  // disagree with it, and the resolve could not be tried again.
  EXPECT_EQ(holds->get("hold-1")->status, HoldStatus::Pending);
}

TEST(Mirror, StoreLoadAndCompetencyMap) {
  TrustDir dir;
  const MirrorManager mirror(dir.path);
  // A missing mirror directory reads as no records, not as an error.
  EXPECT_TRUE(mirror.load_records().executions.empty());
  // This is 2026-01-02T03:04:05Z. A fixed time keeps the ids derived from the record's content
  // reproducible.
  const core::UtcNanos t(std::chrono::seconds(1767323045));
  const ExecutionRecord e = ExecutionRecord::create("build", "ok", CompetencyCategory::EthicalJudgment, std::nullopt, t);
  auto id = mirror.record_execution(e);
  ASSERT_TRUE(id.has_value());
  // Five characters of 'exec-' plus 12 of the digest make 17.
  EXPECT_EQ(id->size(), 17u);
  EXPECT_EQ(id->rfind("exec-", 0), 0u);
  // The id is itself part of the hashed content. It is computed while the id is still empty, so
  // recomputing it means clearing the id first; hashing the finished record gives another value.
  ExecutionRecord unnamed = e;
  unnamed.id.clear();
  EXPECT_EQ(e.id.substr(5), unnamed.content_hash().substr(0, 12));
  EXPECT_NE(e.content_hash(), unnamed.content_hash());

  EscalationRecord wrong = EscalationRecord::create("r", std::nullopt, "ops", t);
  // Swaps the four characters of 'esc-' for the execution prefix and keeps the digest, so only the
  // prefix check can refuse it.
  wrong.id = "exec-" + wrong.id.substr(4);
  auto refused = mirror.record_escalation(wrong);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_string().find("does not start with expected prefix 'esc-'"), std::string::npos);

  ASSERT_TRUE(mirror.record_intervention(
      InterventionRecord::create("stop", "ctx", std::nullopt, CompetencyCategory::ContextualWisdom, t)).has_value());
  ASSERT_TRUE(mirror.record_escalation(EscalationRecord::create("r", std::nullopt, "ops", t)).has_value());
  // These three files are not '.json' records and must be skipped silently; the count of warning
  // lines below would reveal them otherwise.
  dir.write("mirror/execution/notes.txt", "x");
  dir.write("mirror/execution/UPPER.JSON", "x");
  dir.write("mirror/execution/.x.json.tmp.123", "x");
  dir.write("mirror/execution/broken.json", "{");
  // The category may be written as an object with a single null-valued key, and the tags entry
  // does not stop the record from loading.
  dir.write("mirror/execution/obj.json",
            R"({"id":"exec-1","action":"a","outcome":"o","competency_category":{"ethical_judgment":null},)"
            R"("created_at":"2026-01-01T00:00:00Z","tags":[1]})");
  // The display spelling used in the markdown table is not accepted as stored data, so this file
  // is skipped with a warning.
  dir.write("mirror/execution/display.json",
            R"({"id":"exec-2","action":"a","outcome":"o","competency_category":"EthicalJudgment","created_at":"2026-01-01T00:00:00Z"})");
  ::testing::internal::CaptureStderr();
  const MirrorRecords records = mirror.load_records();
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  // The recorded execution and obj.json make two.
  EXPECT_EQ(records.executions.size(), 2u);
  EXPECT_EQ(records.escalations.size(), 1u);
  EXPECT_EQ(records.interventions.size(), 1u);
  EXPECT_NE(warnings.find("warning: skipping corrupt mirror record " + (dir.path / "mirror/execution/broken.json").string() +
                          ": serialization error: "),
            std::string::npos);
  EXPECT_NE(warnings.find("display.json"), std::string::npos);
  // One line per skipped file: broken.json and display.json.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 2);

  const CompetencyMap map = CompetencyMap::from_records(records);
  // Two executions, one escalation and one intervention. The escalation has no category but still
  // counts in the total, so the shares are 1/4 and 2/4 and do not add up to 100%. The autonomy
  // rate is executions over all records, 2/4.
  EXPECT_EQ(map.total_records, 4u);
  EXPECT_EQ(map.dominant_category, CompetencyCategory::EthicalJudgment);
  EXPECT_EQ(map.to_markdown(),
            "### Competency Distribution\n\n| Category | Count | Percentage |\n|----------|------:|----------:|\n"
            "| ContextualWisdom | 1 | 25.0% |\n| EthicalJudgment | 2 | 50.0% |\n\n"
            "**Dominant category**: EthicalJudgment\n\n**AI autonomy rate**: 50.0%\n");
}

TEST(CompetencyMap, EdgeCases) {
  EXPECT_EQ(CompetencyMap::from_records({}).to_markdown(), "### Competency Distribution\n\nNo records to analyze.\n");
  const core::UtcNanos t{};
  // Escalations alone give a total above zero but no categories, so the table appears without rows
  // instead of the 'No records' text.
  MirrorRecords escalations;
  for (int i = 0; i < 3; ++i) escalations.escalations.push_back(EscalationRecord::create("r", std::nullopt, "x", t));
  EXPECT_EQ(CompetencyMap::from_records(escalations).to_markdown(),
            "### Competency Distribution\n\n| Category | Count | Percentage |\n|----------|------:|----------:|\n\n"
            "**Dominant category**: none (tied or empty)\n\n**AI autonomy rate**: 0.0%\n");
  // Two records in each of two categories: a tie yields no dominant category rather than an
  // arbitrary pick.
  MirrorRecords tied;
  for (int i = 0; i < 2; ++i) {
    tied.executions.push_back(ExecutionRecord::create("a", "o", CompetencyCategory::EthicalJudgment, std::nullopt, t));
    tied.interventions.push_back(
        InterventionRecord::create("a", "c", std::nullopt, CompetencyCategory::ContextualWisdom, t));
  }
  EXPECT_FALSE(CompetencyMap::from_records(tied).dominant_category.has_value());
  // One execution among three records gives 1/3, printed with one decimal as 33.3%.
  MirrorRecords third;
  third.executions.push_back(ExecutionRecord::create("a", "o", CompetencyCategory::CulturalNavigation, std::nullopt, t));
  third.escalations = {escalations.escalations[0], escalations.escalations[1]};
  EXPECT_NE(CompetencyMap::from_records(third).to_markdown().find("**AI autonomy rate**: 33.3%"), std::string::npos);
  std::vector<CompetencyCategory> all = {CompetencyCategory::EthicalJudgment, CompetencyCategory::RelationshipCapital,
                                         CompetencyCategory::ContextualWisdom, CompetencyCategory::CreativeSynthesis,
                                         CompetencyCategory::EmotionalIntelligence, CompetencyCategory::CulturalNavigation};
  // The order follows the category names alphabetically, which also fixes the row order in the
  // table whatever the counts are.
  std::sort(all.begin(), all.end(), competency_before);
  EXPECT_EQ(all.front(), CompetencyCategory::ContextualWisdom);
  EXPECT_EQ(all.back(), CompetencyCategory::RelationshipCapital);
}

}  // namespace
}  // namespace verided::dravel
