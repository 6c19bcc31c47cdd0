/*
 * Tests bundles, audit sessions and reports on real temporary directories. A bundle gathers the
 * record files up to a confidentiality level and hashes them; the hash is then checked both by
 * reading the JSON back and by running the HTML page's script. A session compares a directory with
 * the snapshot taken at its start and notes the head of a git repository. The report tests pin the
 * Markdown, its escaping and the passed, failed and error outcomes. Some tests shell out, so git
 * and node have to be installed.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "dravel/audit_session.hpp"
#include "dravel/bundle.hpp"
#include "dravel/record_json.hpp"
#include "dravel/report.hpp"

namespace verided::dravel {
namespace {

namespace fs = std::filesystem;

// Owns one fresh directory and deletes the whole tree when it goes out of scope. Pass it by
// reference: a copy would delete the same tree a second time, possibly while the other is still in
// use.
struct Dir {
  fs::path path;
  Dir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer and not a
    // literal.
    std::string templ = (fs::temp_directory_path() / "dravel-bundle-XXXXXX").string();
    path = ::mkdtemp(templ.data());
  }
  // The error_code overload does not throw for file system errors, which matters in a destructor,
  // and it accepts a directory that a test has already removed.
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // Parent directories come first because ofstream does not create them. Binary mode keeps the
  // bytes exactly as given, since tests compare file hashes with the hash of the same text.
  void write(const fs::path& rel, std::string_view text) const {
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary) << text;
  }
};

// The command goes through the shell, so && and 2>&1 work in it. What comes back is standard
// output, or an empty string if the pipe cannot be opened. The exit status is not returned, so
// callers judge by the output or by the files left behind.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// Seconds since the Unix epoch, so 1767323045 is 2026-01-02 03:04:05 UTC, the time the report test
// expects.
core::UtcNanos at(std::int64_t s) { return core::UtcNanos(std::chrono::seconds(s)); }

// Text, level, confidence and time are what the tests vary; the rest is fixed.
DecisionRecord decision(std::string text, ConfidentialityLevel level, std::optional<double> confidence,
                        core::UtcNanos when) {
  return DecisionRecord::create(std::move(text), "why", DecisionType::from_str("testing"), confidence, {}, {}, {}, {},
                                when, ReviewRequirement::Quick, level);
}

// A project assembled in memory over a real directory. Records are written as files under it,
// while the manifest and the public key live only in the struct, so a test can change them without
// touching the disk.
struct Project {
  Dir dir;
  TrustProject project;
  Project() {
    project.trust_dir = dir.path;
    project.manifest = ProjectManifest::create("demo", "alice", at(1767323045));
    project.operational_public_key.fill(0xab);
  }
  // An empty file name means the record's own id plus ".json".
  void add_decision(const DecisionRecord& d, const std::string& file = "") const {
    dir.write("decisions/" + (file.empty() ? d.id + ".json" : file), d.to_text());
  }
};

TEST(VerificationBundle, EmptyProjectHashesNull) {
  Project p;
  auto bundle = VerificationBundle::create(p.project, ConfidentialityLevel::Public);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().to_string();
  // With no records the digest is taken over the six characters [null], not over an empty string
  // or an empty array.
  EXPECT_EQ(bundle->bundle_hash, core::sha256_hex("[null]"));
  EXPECT_EQ(bundle->public_key, core::hex_lower(p.project.operational_public_key));
}

TEST(VerificationBundle, ConfidentialityFilterOrderAndRoundTrip) {
  Project p;
  const ConfidentialityLevel levels[] = {ConfidentialityLevel::Public, ConfidentialityLevel::Confidential,
                                         ConfidentialityLevel::TopSecret};
  int n = 0;
  // The counter names the decisions d0, d1 and d2 in the order of the levels, so d1 is the
  // confidential one that is altered further down.
  for (ConfidentialityLevel level : levels) p.add_decision(decision("d" + std::to_string(n++), level, 0.5, at(1)), "");
  // These three names must not be taken for records: another extension, an upper-case extension,
  // and a bare ".json", which has no stem. Their content is not JSON, so reading one as a record
  // would make the bundle fail.
  p.dir.write("decisions/notes.txt", "x");
  p.dir.write("decisions/decision.JSON", "x");
  p.dir.write("decisions/.json", "x");
  // b is written before a, so the order checked later comes from sorting and not from creation.
  // The values are hard to keep through a round trip: the largest 64-bit unsigned number, 1.0,
  // which must not turn into 1, a tiny exponent and escaped characters.
  p.dir.write("milestones/b.json", R"({"id":"ms-b","big":18446744073709551615,"f":1.0})");
  p.dir.write("milestones/a.json", R"({"id":"ms-a","tiny":1e-7,"text":"caf\u00e9 \u2028 \"q\""})");
  struct Case {
    ConfidentialityLevel level;
    std::size_t decisions;
  };
  // Levels are cumulative: a bundle holds the records at or below its own. Restricted adds nothing
  // to Public because none of the three decisions has that level.
  for (const Case& c : {Case{ConfidentialityLevel::Public, 1}, Case{ConfidentialityLevel::Restricted, 1},
                        Case{ConfidentialityLevel::Confidential, 2}, Case{ConfidentialityLevel::TopSecret, 3}}) {
    auto b = VerificationBundle::create(p.project, c.level);
    ASSERT_TRUE(b.has_value()) << b.error().to_string();
    EXPECT_EQ(b->decisions.size(), c.decisions);
  }
  auto b = VerificationBundle::create(p.project, ConfidentialityLevel::TopSecret);
  ASSERT_EQ(b->milestones.size(), 2u);
  EXPECT_EQ(b->milestones[0].as_object().find("id")->as_string(), "ms-a");
  const std::string text = *b->to_json();
  auto back = VerificationBundle::from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_TRUE(*back->verify());
  // Comparing whole texts is stricter than comparing values: number spelling, escapes and key
  // order have to survive as well.
  EXPECT_EQ(*back->to_json(), text);

  // The replacement is as long as the original and leaves the stored hash alone, so the JSON still
  // parses and the recomputed hash is what gives the change away. Here rfind with position 0 tests
  // for a prefix, as the computed hash at the end is not pinned.
  std::string tampered = text;
  tampered.replace(tampered.find("\"d1\""), 4, "\"dX\"");
  auto refused = VerificationBundle::from_json(tampered);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string().rfind("bundle integrity error: bundle hash mismatch: expected " + b->bundle_hash +
                                                  ", computed ",
                                              0),
            0u);
  // The bundle hash covers the records and not the manifest, so another author name still loads.
  std::string other_manifest = text;
  other_manifest.replace(other_manifest.find("\"alice\""), 7, "\"mallory\"");
  EXPECT_TRUE(VerificationBundle::from_json(other_manifest).has_value());

  // Valid JSON that lacks a decision's fields makes the whole bundle fail; it is not skipped.
  p.dir.write("decisions/zz.json", R"({"id":"dec-x"})");
  auto invalid = VerificationBundle::create(p.project, ConfidentialityLevel::Public);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind(), DravelError::Kind::Serialization);
  // An array is measured against the number of fields in the record, so an empty one is refused
  // with nine named as the expected length.
  auto short_array = parse_record<VerificationBundle>("[]");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_NE(short_array.error().to_string().find("struct VerificationBundle with 9 elements"), std::string::npos);
}

// Runs the page's script under node with the page's JSON as the browser would hand it over.
std::string page_verdict(const Dir& dir, const std::string& html) {
  const fs::path page = dir.path / "page.html";
  std::ofstream(page, std::ios::binary) << html;
  const fs::path harness = dir.path / "harness.js";
  // The script undoes the HTML escapes with &amp; last; done first, "&amp;lt;" would wrongly end
  // up as "<". The stub document returns the bundle text for its id and the status object for
  // other ids. Printing waits 200 ms so that an asynchronous digest can finish. The stream is a
  // temporary, so the file is closed before node starts.
  std::ofstream(harness) << R"JS(
const fs = require("fs");
const html = fs.readFileSync(process.argv[2], "utf8");
const pre = html.match(/<pre id="bundle-json">([\s\S]*?)<\/pre>/)[1];
const text = pre.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&#x27;/g, "'").replace(/&amp;/g, "&");
const script = html.match(/<script>([\s\S]*?)<\/script>/)[1];
const status = { textContent: "", className: "" };
globalThis.document = { getElementById: (id) => (id === "bundle-json" ? { textContent: text } : status) };
eval(script);
setTimeout(() => console.log(status.className + "|" + status.textContent), 200);
)JS";
  return run("node " + harness.string() + " " + page.string());
}

TEST(VerificationBundle, PageAgreesWithTheDigest) {
  Project p;
  p.project.manifest.project_name = "<b> & \"x\"";
  p.add_decision(decision("one", ConfidentialityLevel::Public, 1.0, at(1)));
  // JavaScript doubles cannot hold these integers: -9007199254740993 is -(2^53 + 1) and would
  // round to -9007199254740992. The page has to reach the same digest as the C++ side, so it
  // cannot push them through ordinary numbers.
  p.dir.write("milestones/m.json", R"({"big":18446744073709551615,"neg":-9007199254740993,"f":2.50,"s":"\u0001\u007f"})");
  // Adds keys out of order, keys outside ASCII, a surrogate pair and a large exponent, places
  // where two JSON writers easily differ.
  p.dir.write("anchors/a.json", R"({"z":1,"a":{"y":[true,null,1.5e21]},"\u00e9":"\ud83d\ude00","\uffff":0})");
  auto b = VerificationBundle::create(p.project, ConfidentialityLevel::Public);
  ASSERT_TRUE(b.has_value());
  auto html = b->create_html();
  ASSERT_TRUE(html.has_value());
  EXPECT_NE(html->find("<title>Trust Verification Bundle - &lt;b&gt; &amp; &quot;x&quot;</title>"), std::string::npos);
  EXPECT_NE(html->find("<dt>Project</dt><dd>&lt;b&gt; &amp; &quot;x&quot;</dd>"), std::string::npos);
  EXPECT_NE(html->find("<dt>Decisions</dt><dd>1</dd>"), std::string::npos);
  // The page ends with the seven characters of the closing tag, with no newline after them.
  EXPECT_EQ(html->rfind("</html>"), html->size() - 7);
  EXPECT_EQ(page_verdict(p.dir, *html), "status valid|Bundle integrity verified (SHA-256 match)\n");

  // Both numbers round to 2^64 as doubles, so a script that parsed them as ordinary numbers would
  // hash the same text and miss the change.
  std::string tampered = *html;
  tampered.replace(tampered.find("18446744073709551615"), 20, "18446744073709551614");
  const std::string verdict = page_verdict(p.dir, tampered);
  EXPECT_EQ(verdict.rfind("status invalid|Bundle integrity FAILED: hash mismatch (expected " + b->bundle_hash + ", got ", 0),
            0u)
      << verdict;
}

TEST(AuditSession, SnapshotDiffAndEnd) {
  Dir dir;
  dir.write("keep.txt", "same");
  dir.write("change.txt", "before");
  dir.write("sub/remove.txt", "gone soon");
  // Three regular files and one link give a file count of 3: the symbolic link is not part of the
  // snapshot.
  fs::create_symlink(dir.path / "keep.txt", dir.path / "link.txt");
  auto file = AuditSession::start(dir.path / "keep.txt");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().to_string(),
            "session error: scan root does not exist or is not a directory: " + (dir.path / "keep.txt").string());
  auto session = AuditSession::start(dir.path);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->id.size(), 36u);
  EXPECT_EQ(session->file_count(), 3u);
  EXPECT_FALSE(session->git_head.has_value());
  EXPECT_TRUE(session->compute_diff()->empty());
  // Rewriting the same bytes touches the file without changing its content, so it must not be
  // listed as modified.
  dir.write("keep.txt", "same");
  dir.write("change.txt", "after");
  dir.write("a-new.txt", "new");
  fs::remove(dir.path / "sub/remove.txt");
  auto changes = session->compute_diff();
  ASSERT_TRUE(changes.has_value());
  ASSERT_EQ(changes->size(), 3u);
  // The indexes rely on a fixed order. Here the paths are sorted and the kinds run added,
  // modified, deleted, so a new entry can shift what is expected.
  EXPECT_EQ((*changes)[0].kind, FileChange::Kind::Added);
  EXPECT_EQ((*changes)[0].path, "a-new.txt");
  EXPECT_EQ((*changes)[1].kind, FileChange::Kind::Modified);
  EXPECT_EQ((*changes)[1].old_hash, core::sha256_hex("before"));
  EXPECT_EQ((*changes)[1].new_hash, core::sha256_hex("after"));
  EXPECT_EQ((*changes)[2].kind, FileChange::Kind::Deleted);
  EXPECT_EQ((*changes)[2].path, fs::path("sub/remove.txt"));
  ASSERT_TRUE(session->end().has_value());
  auto again = session->end();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "session error: session already ended");
  // Ending refuses a second call, but the snapshot stays usable for comparisons.
  EXPECT_TRUE(session->compute_diff().has_value());
  fs::remove_all(dir.path);
  auto gone = session->compute_diff();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().to_string(), "session error: scan root no longer exists: " + dir.path.string());
}

TEST(AuditSession, HeadIsReadWithoutRunningTheRepository) {
  Dir dir;
  const std::string repo = dir.path.string();
  // Identity and signing are set on the command line, so the commit does not depend on the git
  // settings of the machine.
  const std::string git = "git -C " + repo + " -c user.name=t -c user.email=t@t -c commit.gpgsign=false ";
  run(git + "init -q -b main 2>&1");
  dir.write("f.txt", "x");
  run(git + "add f.txt && " + git + "commit -q -m one 2>&1");
  const std::string expected = run(git + "rev-parse HEAD");
  // A hash of 40 hex digits and a newline. An empty output, as when git is absent, stops the test
  // here.
  ASSERT_EQ(expected.size(), 41u);
  // A repository that configures a program for git to run: reading the head must not run it.
  const fs::path marker = dir.path / "ran";
  run(git + "config core.fsmonitor 'touch " + marker.string() + "'");
  fs::create_directories(dir.path / "sub");
  // Asked from a subdirectory without its own .git, so the lookup has to climb to the parent.
  EXPECT_EQ(read_git_head(dir.path / "sub"), expected.substr(0, 40));
  run(git + "pack-refs --all");
  // With the loose file gone, the branch can be resolved only through packed-refs, which the
  // session start below has to read.
  EXPECT_FALSE(fs::exists(dir.path / ".git/refs/heads/main"));
  auto session = AuditSession::start(dir.path);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->git_head, expected.substr(0, 40));
  EXPECT_FALSE(fs::exists(marker));
  run(git + "worktree add -q " + (dir.path / "wt").string() + " 2>&1");
  // In a linked worktree .git is a file that points into the main repository, so the lookup has to
  // follow it. The new branch starts at the same commit.
  EXPECT_EQ(read_git_head(dir.path / "wt"), expected.substr(0, 40));
}

TEST(AuditReport, EmptyProject) {
  Project p;
  auto delegates = DelegationManager::load(p.dir.path);
  // No verification callback is given, and the report still ends with a passed section and zero
  // counts. The fixed time makes the whole text comparable.
  const std::string report = generate_audit_report(p.project, std::nullopt, *delegates, {}, at(1767323045));
  EXPECT_EQ(report,
            "# Trust Audit Report\n\nGenerated: 2026-01-02 03:04:05 UTC\n\n## Project Summary\n\n| Field | Value |\n"
            "|-------|-------|\n| Project | demo |\n| Author | alice |\n| Created | 2026-01-02 03:04:05 UTC |\n"
            "| Decisions | 0 |\n| Milestones | 0 |\n| Anchors | 0 |\n| Posture | not set |\n\n"
            "## Constraint Envelope\n\nNo constraint envelope configured.\n\n## Decision Timeline\n\n"
            "No decisions recorded.\n\n## Milestones\n\nNo milestones recorded.\n\n## Delegates\n\nNo active delegates.\n\n"
            "## Competency Analysis\n\n### Competency Distribution\n\nNo records to analyze.\n\n## Verification\n\n"
            "**Status**: PASSED\n\n- Decisions checked: 0\n- Milestones checked: 0\n- Anchors checked: 0\n");
}

TEST(AuditReport, SectionsAndEscapes) {
  Project p;
  p.project.manifest.project_name = "a|b#c";
  p.project.manifest.trust_posture = "x|y";
  // The later decision is written first, so the order checked below must come from the decision
  // times.
  p.add_decision(decision("later", ConfidentialityLevel::Public, 0.85, at(1772323200)));  // 2026-03-01
  p.add_decision(decision("earlier", ConfidentialityLevel::Public, 75.0, at(1769904000)));  // 2026-02-01
  p.add_decision(decision("none", ConfidentialityLevel::Public, std::nullopt, at(1769904001)));
  p.add_decision(decision("half", ConfidentialityLevel::Public, 0.5, at(1769904002)));
  // A file that does not parse does not stop the report, whereas an invalid record makes bundle
  // creation fail.
  p.dir.write("decisions/broken.json", "{");
  p.dir.write("milestones/m.json", MilestoneRecord::create("1.0", "first", std::nullopt, std::nullopt, at(5)).to_text());
  auto delegates = DelegationManager::load(p.dir.path);
  Delegate d;
  d.delegate_id = "del-a";
  d.name = "Ann";
  d.dimensions = {"operational", "financial"};
  ASSERT_TRUE(delegates->add_delegate(d).has_value());
  // The same delegate is added under a second id and then revoked, so the report must list del-a
  // and leave del-r out.
  d.delegate_id = "del-r";
  ASSERT_TRUE(delegates->add_delegate(d).has_value());
  ASSERT_TRUE(delegates->revoke("del-r", "x").has_value());
  ConstraintEnvelope e;
  e.operational.blocked_actions = {"a", "b"};
  // A list that is set but empty still counts as configured: the row prints "Allowed:" with
  // nothing after it.
  e.operational.allowed_actions = std::vector<std::string>{};
  e.data_access.read_paths = std::vector<std::string>{"/x"};
  e.financial.max_cost_per_session = 50.0;
  e.temporal.max_session_hours = 1.5;
  e.temporal.cooldown_minutes = 5;
  VerificationReport failed;
  failed.is_valid = false;
  // The message contains a pipe, which must come out escaped in the issue list.
  failed.issues.push_back({IssueSeverity::Critical, "content_hash_mismatch", "dec-1 | edited", std::nullopt});
  const std::string report =
      generate_audit_report(p.project, e, *delegates, [&] { return DravelResult<VerificationReport>(failed); }, at(0));
  EXPECT_NE(report.find("| Project | a\\|b\\#c |\n"), std::string::npos);
  EXPECT_NE(report.find("| Posture | x|y |\n"), std::string::npos);
  EXPECT_NE(report.find("| Operational | Blocked: a, b; Allowed:  |\n"), std::string::npos);
  EXPECT_NE(report.find("| Data Access |  |\n"), std::string::npos);
  EXPECT_NE(report.find("| Financial | Max/session: 50 |\n"), std::string::npos);
  EXPECT_NE(report.find("| Temporal | Max session: 1.5h; Cooldown: 5min |\n"), std::string::npos);
  EXPECT_NE(report.find("| Communication | No restrictions |\n"), std::string::npos);
  // The confidence is printed as a whole number with no scaling: 75.0 gives 75%, 0.85 rounds to 1%
  // and 0.5 gives 0%.
  const std::size_t earlier = report.find("[2026-02-01]: earlier (confidence: 75%)");
  const std::size_t later = report.find("[2026-03-01]: later (confidence: 1%)");
  EXPECT_NE(earlier, std::string::npos);
  EXPECT_NE(later, std::string::npos);
  EXPECT_LT(earlier, later);
  EXPECT_NE(report.find("none (confidence: N/A)"), std::string::npos);
  EXPECT_NE(report.find("half (confidence: 0%)"), std::string::npos);
  EXPECT_NE(report.find("(v1.0): first\n"), std::string::npos);
  EXPECT_NE(report.find("| del-a | Ann | operational, financial | 0 |\n"), std::string::npos);
  EXPECT_EQ(report.find("del-r"), std::string::npos);
  EXPECT_NE(report.find("**Status**: FAILED\n\n"), std::string::npos);
  EXPECT_NE(report.find("- Issues found: 1\n  - [Critical] content_hash_mismatch: dec-1 \\| edited\n"), std::string::npos);

  // An error from the callback becomes text in the verification section and the report is still
  // returned. That section comes last, so everything from its heading on can be compared exactly.
  const std::string error = generate_audit_report(
      p.project, e, *delegates,
      [] { return DravelResult<VerificationReport>(unexpected(DravelError::io(std::string("disk #1")))); }, at(0));
  EXPECT_EQ(error.substr(error.find("## Verification")), "## Verification\n\n**Status**: ERROR -- I/O error: disk \\#1\n");
}

}  // namespace
}  // namespace verided::dravel
