// The per-tier audit stores: rows kept in memory or appended durably to an owner-only line
// file, read back in order; a torn last row tolerated on read and moved aside to the sidecar
// by the next append (cut at several offsets); any other unparseable line refused; two
// processes appending to one file.
#include "zarn/audit_store.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "observability/diag.hpp"
#include "zarn_temp_dir.hpp"

namespace verided::zarn {
namespace {

using testing::add_bytes;
using testing::file_mode;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Builds a row whose fields depend on the id and tier alone, with a fixed timestamp. Two calls
// with the same arguments therefore compare equal and serialize to the same bytes, which lets
// tests rebuild the expected rows and file contents instead of keeping them.
TieredAuditEvent row(const std::string& id, PostureTier tier = PostureTier::Zone2Guardian) {
  TieredAuditEvent e;
  e.event_id = id;
  e.timestamp = "2026-04-26T12:00:00.000000+00:00";
  e.role_address = "D1-R1";
  e.posture = TrustPostureLevel::Supervised;
  e.action = "act-" + id;
  e.zone = GradientZone::AutoApproved;
  e.reason = "ok";
  e.tier = tier;
  return e;
}

// Opens for the guardian tier, which is also the default tier of row(). A failure is recorded with
// EXPECT, because ASSERT cannot be used in a function that returns a value, and nullptr comes
// back, so a caller has to check the pointer before using it.
std::shared_ptr<FileAuditStore> open_store(const std::string& path) {
  auto store = FileAuditStore::open_for_tier(PostureTier::Zone2Guardian, path);
  EXPECT_TRUE(store) << (store ? "" : store.error().message());
  return store ? *store : nullptr;
}

// Keeps order and duplicates, so comparing the result with a list checks the sequence and the
// number of rows at once.
std::vector<std::string> ids(const std::vector<TieredAuditEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.event_id);
  return out;
}

TEST(InMemoryTieredAuditStore, KeepsCopiesInAppendOrder) {
  InMemoryTieredAuditStore store(PostureTier::Zone3Cognate);
  EXPECT_EQ(store.posture_tier(), PostureTier::Zone3Cognate);
  TieredAuditEvent a = row("a");
  ASSERT_TRUE(store.append(a));
  ASSERT_TRUE(store.append(row("b")));
  // Changing the caller's object after the append must not reach the stored row: the reason read
  // back below is still "ok".
  a.reason = "changed after the append";
  auto all = store.read_all();
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*all)[0].reason, "ok");
  EXPECT_EQ(*store.count(), 2u);
}

TEST(FileAuditStore, CreatesOwnerOnlyAndRestrictsAnExistingFile) {
  TempDir dir;
  auto store = open_store(dir.file("zone2.jsonl"));
  ASSERT_TRUE(store);
  EXPECT_TRUE(std::filesystem::exists(dir.file("zone2.jsonl")));
  EXPECT_EQ(file_mode(dir.file("zone2.jsonl")), 0600u);
  EXPECT_EQ(*store->count(), 0u);

  // The file is written and opened up to 0644 before the store sees it, so the 0600 found
  // afterwards can only come from opening the store.
  write_file(dir.file("shared.jsonl"), row("old").to_json() + "\n");
  ASSERT_EQ(::chmod(dir.file("shared.jsonl").c_str(), 0644), 0);
  auto shared = open_store(dir.file("shared.jsonl"));
  ASSERT_TRUE(shared);
  EXPECT_EQ(file_mode(dir.file("shared.jsonl")), 0600u);

  // Opening does not create missing parent directories. The failure comes back as an Io error
  // carrying the system's text.
  auto bad = FileAuditStore::open_for_tier(PostureTier::Zone1Pseudo, dir.file("missing/dir/x.jsonl"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, AuditError::Kind::Io);
  EXPECT_EQ(bad.error().message(), "audit I/O error: No such file or directory (os error 2)");

  // The delegated tier has no store of its own, and the refusal must leave nothing on disk at the
  // given path.
  auto zone4 = FileAuditStore::open_for_tier(PostureTier::Zone4Delegated, dir.file("zone4.jsonl"));
  ASSERT_FALSE(zone4);
  EXPECT_EQ(zone4.error().message(), "no store configured for tier zone4_delegated");
  EXPECT_FALSE(std::filesystem::exists(dir.file("zone4.jsonl")));
}

TEST(FileAuditStore, AppendsOneLinePerRowAndReadsThemBack) {
  TempDir dir;
  auto store = open_store(dir.file("a.jsonl"));
  ASSERT_TRUE(store);
  for (const char* id : {"1", "2", "3"}) ASSERT_TRUE(store->append(row(id)));
  // Compares raw bytes: each row is its to_json() text plus one line feed, with no header or
  // separator.
  EXPECT_EQ(read_file(dir.file("a.jsonl")),
            row("1").to_json() + "\n" + row("2").to_json() + "\n" + row("3").to_json() + "\n");
  auto all = store->read_all();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<TieredAuditEvent>{row("1"), row("2"), row("3")}));

  // Deleted under the store: reading fails, the next append starts the file again.
  std::filesystem::remove(dir.file("a.jsonl"));
  // A missing file must not pass for an empty history, so reading reports an I/O error. The append
  // that follows has to land in a new file at the same path, which is why only row "4" is read
  // back.
  auto gone = store->read_all();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, AuditError::Kind::Io);
  ASSERT_TRUE(store->append(row("4")));
  EXPECT_EQ(ids(*store->read_all()), (std::vector<std::string>{"4"}));
}

// Runs a table of file contents through one store. Each case expects either a number of rows or an
// exact refusal text, and read_all() and count() have to agree on it.
TEST(FileAuditStore, ReadingToleratesOnlyAnUnparseableLastLine) {
  const std::string r1 = row("1").to_json();
  const std::string r2 = row("2").to_json();
  // Valid JSON, but not a valid row, since "reason" is absent. It shows that a line counts as
  // unparseable when it fails as a row, not only when its JSON is broken.
  const std::string no_reason = R"({"event_id":"x","timestamp":"t","role_address":"D1-R1","posture":"supervised",)"
                                R"("action":"a","zone":"Held","tier":"zone2_guardian"})";
  const std::string extra_key = R"({"event_id":"x","timestamp":"t","role_address":"D1-R1","posture":"supervised",)"
                                R"("action":"a","zone":"Held","reason":"r","tier":"zone2_guardian","note":1})";
  struct Case {
    const char* name;
    std::string content;
    std::size_t rows;     // when it reads
    std::string refusal;  // else the message
  };
  // Builds the expected refusal. `following` counts the content after the bad line without the
  // line feeds around it, and `offending` is the bad line's own length. For "   \n" + r1 + "\n"
  // the numbers are r1.size() and 3.
  auto corrupt = [](const std::string& path, std::size_t following, std::size_t offending) {
    return "audit chain verification error: corrupt audit record in " + path + " followed by " +
           std::to_string(following) +
           " more byte(s) of content — an unparseable line is tolerated ONLY as a torn final line from a crash, so "
           "this is corruption or tampering and the store refuses to report a silently truncated history (offending "
           "line: " +
           std::to_string(offending) + " byte(s))";
  };
  TempDir dir;
  // The refusal text contains the path, so the path has to be fixed before the table is built.
  const std::string path = dir.file("r.jsonl");
  const Case cases[] = {
      {"empty lines between rows", "\n" + r1 + "\n\n\r\n" + r2 + "\n\n", 2, ""},
      {"torn last row", r1 + "\n" + r2.substr(0, 40), 1, ""},
      {"torn row then empty lines", r1 + "\n" + r2.substr(0, 40) + "\n\n\n", 1, ""},
      {"row with an unknown key", extra_key + "\n" + r1 + "\n", 2, ""},
      {"unterminated whole row", r1 + "\n" + r2, 2, ""},
      {"missing reason as last line", r1 + "\n" + no_reason + "\n", 1, ""},
      {"torn last row cut inside a character", r1 + "\n" + std::string("{\"event_id\":\"\xC3"), 1, ""},
      {"missing reason in the middle", no_reason + "\n" + r1 + "\n", 0, corrupt(path, r1.size(), no_reason.size())},
      {"blank line in the middle", "   \n" + r1 + "\n", 0, corrupt(path, r1.size(), 3)},
      {"torn row followed by a row", r1.substr(0, 30) + "\n" + r2 + "\n", 0, corrupt(path, r2.size(), 30)},
      {"bytes that are not UTF-8", r1 + "\n\xFF\xFE\n", 0, "audit I/O error: stream did not contain valid UTF-8"},
  };
  auto store = open_store(path);
  ASSERT_TRUE(store);
  for (const Case& c : cases) {
    // Replaces the content under a store that is already open, so each read has to look at the
    // file as it is now and not at anything remembered from opening or from the case before.
    write_file(path, c.content);
    auto all = store->read_all();
    // Counting goes by the same rules as reading. A torn last line is not counted, and corruption
    // fails the count as well instead of giving a number.
    auto count = store->count();
    if (c.refusal.empty()) {
      ASSERT_TRUE(all) << c.name << ": " << all.error().message();
      EXPECT_EQ(all->size(), c.rows) << c.name;
      ASSERT_TRUE(count) << c.name;
      EXPECT_EQ(*count, c.rows) << c.name;
    } else {
      ASSERT_FALSE(all) << c.name;
      EXPECT_EQ(all.error().message(), c.refusal) << c.name;
      ASSERT_FALSE(count) << c.name;
      // Compares the whole error, not just its text, so both calls must refuse in the same way.
      EXPECT_EQ(count.error(), all.error()) << c.name;
    }
  }
}

TEST(FileAuditStore, AnAppendMovesATornTailToTheSidecar) {
  const std::string whole = row("2").to_json();
  auto capture = observability::CaptureSink::install();
  // The cuts run from a lone "{" to a row lacking only its closing brace. Each cut gets its own
  // directory, so the sidecar holds one entry when it is parsed below.
  for (std::size_t cut : {std::size_t{1}, std::size_t{17}, whole.size() / 2, whole.size() - 1}) {
    TempDir dir;
    const std::string path = dir.file("t.jsonl");
    auto store = open_store(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->append(row("1")));
    // The file's length before the torn bytes are added is the position where the tail starts,
    // which the sidecar entry has to report as its offset.
    const std::size_t offset = read_file(path).size();
    const std::string torn = whole.substr(0, cut);
    add_bytes(path, torn);
    // Reading tolerates the torn tail and counts only the whole row. The fallback 99 turns a
    // failed count into an ordinary mismatch.
    ASSERT_EQ(store->count().value_or(99), 1u) << cut;
    // Drops earlier events, so the single warning expected below must come from the append that
    // moves the tail.
    capture->clear();

    ASSERT_TRUE(store->append(row("3"))) << cut;
    auto all = store->read_all();
    ASSERT_TRUE(all) << cut << ": " << all.error().message();
    EXPECT_EQ(ids(*all), (std::vector<std::string>{"1", "3"})) << cut;
    // The file must hold exactly the two whole rows. Had the torn bytes stayed, row "3" would have
    // been joined to them on one line and lost.
    EXPECT_EQ(read_file(path), row("1").to_json() + "\n" + row("3").to_json() + "\n");

    // The sidecar entry keeps the removed bytes recoverable: where they stood, how many there
    // were, and the bytes themselves. Base64 lets a tail cut inside a character survive in JSON.
    // For the cut at 17 the length is 17 and the warning's torn_bytes field is "17".
    auto entry = core::json::parse(read_file(path + ".torn"));
    ASSERT_TRUE(entry) << cut;
    EXPECT_EQ(entry->find("offset")->as_number(), static_cast<double>(offset));
    EXPECT_EQ(entry->find("length")->as_number(), static_cast<double>(cut));
    EXPECT_EQ(core::base64::decode_padded(entry->find("bytes_base64")->as_string()), torn);
    EXPECT_EQ(file_mode(path + ".torn"), 0600u);
    auto warnings = capture->events_for("zarn.audit");
    ASSERT_EQ(warnings.size(), 1u) << cut;
    EXPECT_EQ(warnings[0].message, "zarn.audit.torn_tail");
    EXPECT_EQ(*warnings[0].field("file"), path);
    EXPECT_EQ(*warnings[0].field("torn_bytes"), std::to_string(cut));
    EXPECT_EQ(*warnings[0].field("sidecar"), path + ".torn");
  }
  capture->uninstall();
}

TEST(FileAuditStore, AWholeRowWithoutItsLineFeedIsKept) {
  TempDir dir;
  const std::string path = dir.file("w.jsonl");
  // The row is complete and lacks only its line feed. The next append has to end that line first,
  // or rows "1" and "2" would share a line and neither could be read.
  write_file(path, row("1").to_json());
  auto store = open_store(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->append(row("2")));
  EXPECT_EQ(ids(*store->read_all()), (std::vector<std::string>{"1", "2"}));
  // Nothing was torn, so no sidecar may appear.
  EXPECT_FALSE(std::filesystem::exists(path + ".torn"));
  // A whole file that is one torn line is emptied into the sidecar.
  write_file(path, "{\"event_id\":");
  ASSERT_TRUE(store->append(row("3")));
  EXPECT_EQ(ids(*store->read_all()), (std::vector<std::string>{"3"}));
}

// Parent and child each append 150 large rows through their own store. The file must end up with
// every row whole, whichever order the writes took.
TEST(FileAuditStore, TwoProcessesAppendingToOneFileNeverInterleave) {
  TempDir dir;
  const std::string path = dir.file("shared.jsonl");
  // Creates the file before the fork, so both processes open one that already exists.
  ASSERT_TRUE(open_store(path));
  constexpr int kRows = 150;
  // Long reasons make each write large enough that unlocked appends would tear.
  auto run = [&](const std::string& prefix) {
    // The store is opened inside the lambda, after the fork, so the processes share no store
    // object. Keeping their appends apart has to work across processes, and a mutex in memory
    // would not be enough.
    auto store = FileAuditStore::open_for_tier(PostureTier::Zone2Guardian, path);
    if (!store) return false;
    for (int i = 0; i < kRows; ++i) {
      TieredAuditEvent e = row(prefix + std::to_string(i));
      // Fills the reason with the writer's own letter, so bytes from the other process inside a
      // row would show up in the comparison below.
      e.reason = std::string(6000, prefix[0]);
      if (!(*store)->append(e)) return false;
    }
    return true;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit() ends the child without running destructors or gtest's teardown, so it cannot remove
  // the directory the parent is still using. The exit status carries the child's result back.
  if (child == 0) ::_exit(run("c") ? 0 : 1);
  const bool parent_ok = run("p");
  int status = 0;
  // Waits for the child before checking the parent's own result, so the child has finished before
  // any later check can end the test and clean up the directory.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(parent_ok);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto store = open_store(path);
  auto all = store->read_all();
  ASSERT_TRUE(all) << all.error().message();
  // 2 * 150 = 300 rows are expected. The set of ids below must also reach 300, so a lost row
  // cannot be hidden by one written twice.
  ASSERT_EQ(all->size(), 2u * kRows);
  std::set<std::string> seen;
  for (const auto& e : *all) {
    seen.insert(e.event_id);
    // The id starts with the writer's prefix: row "c17" must carry 6000 times 'c'.
    EXPECT_EQ(e.reason, std::string(6000, e.event_id[0]));
  }
  EXPECT_EQ(seen.size(), 2u * kRows);
  // A sidecar here would mean that one process took the other's half-written row for a torn tail.
  EXPECT_FALSE(std::filesystem::exists(path + ".torn"));
}

TEST(AuditError, DisplayTexts) {
  EXPECT_EQ(AuditError::io("boom").message(), "audit I/O error: boom");
  EXPECT_EQ(AuditError::no_store(PostureTier::Zone4Delegated).message(), "no store configured for tier zone4_delegated");
  EXPECT_EQ(AuditError::verification("x").message(), "audit chain verification error: x");
  // Built member by member with an empty last member. The kind alone chooses the text in front of
  // "bad".
  EXPECT_EQ((AuditError{AuditError::Kind::Json, "bad", {}}).message(), "audit row JSON serialization failed: bad");
}

}  // namespace
}  // namespace verided::zarn
