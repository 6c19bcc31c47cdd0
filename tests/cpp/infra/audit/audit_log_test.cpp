/*
 * Exercises a hash-chained audit log: what an entry's hash covers, how changes are found, what
 * retention removes and what a compliance report contains. Clocks passed to the log make
 * timestamps, and therefore hashes, repeatable. An entry's hash covers its own fields and the hash
 * of its predecessor, so tests alter stored entries through entries_for_test() and expect
 * verification to stop at the first one that no longer fits. Retention and report tests instead
 * move a captured time variable between calls.
 */
#include "infra/audit/audit_log.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <functional>

#include <fmt/format.h>

namespace verided::infra {
namespace {

using namespace std::chrono;
using EventKind = AuditEventType::Kind;

AuditTime at(std::int64_t ns) { return AuditTime(nanoseconds(ns)); }

// A clock that advances one second per reading, from 2025-03-01T09:30:05.250000300Z.
struct SteppingClock {
  // The fraction of 250000300 ns needs all nine digits when printed, including the trailing zeros.
  AuditTime next = sys_days(year(2025) / 3 / 1) + hours(9) + minutes(30) + seconds(5) + nanoseconds(250000300);
  AuditTime operator()() {
    AuditTime t = next;
    next += seconds(1);
    return t;
  }
};

// Computes the digest with OpenSSL directly, so that the log's hash is compared with an
// independent result. The output is 64 lowercase hex digits for the 32 bytes.
std::string sha256_hex(const std::string& text) {
  unsigned char d[32];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), d, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

// Builds entries with sequence numbers 0 to 4. Tampering changes the log for good, so the tests
// build a fresh one for each forgery.
AuditLog five_entry_log() {
  AuditLog log{SteppingClock{}};
  for (int i = 0; i < 5; ++i) log.append(EventKind::NodeStarted, "alice", "run", fmt::format("node-{}", i), "success");
  return log;
}

TEST(AuditLogTest, HashPreimageAndChainLinks) {
  AuditLog log{SteppingClock{}};
  const AuditEntry first =
      log.append(EventKind::WorkflowStarted, "svc", "start", "wf:1", "success", {{"b", "2"}, {"a", "1"}});
  EXPECT_EQ(first.sequence_number, 0u);
  EXPECT_EQ(first.prev_hash, "");
  // The first entry has no predecessor, hence the empty part in "0::". Metadata was given as b, a
  // but is hashed in key order, so the order of insertion cannot change the hash.
  const std::string preimage = "0::2025-03-01T09:30:05.250000300+00:00:WorkflowStarted:svc:start:wf:1:success:a=1;b=2";
  EXPECT_EQ(first.hash_preimage(), preimage);
  EXPECT_EQ(first.hash, sha256_hex(preimage));

  const AuditEntry second = log.append(AuditEventType::custom("my_event"), "svc", "start", "wf:1", "success");
  EXPECT_EQ(second.sequence_number, 1u);
  EXPECT_EQ(second.prev_hash, first.hash);
  EXPECT_NE(second.hash, first.hash);
  // One clock reading per append puts this entry a second later. Empty metadata still leaves its
  // separating colon at the end.
  EXPECT_EQ(second.hash_preimage(), "1:" + first.hash +
                                        ":2025-03-01T09:30:06.250000300+00:00:Custom(my_event):svc:start:wf:1:success:");
  EXPECT_EQ(log.verify_chain(), ChainVerificationResult(ChainVerified{2}));
}

// The fraction takes no digits, or the fewest of three, six or nine that lose nothing: 250 ms
// gives ".250", 1 ns gives ".000000001". This text goes into the hash preimage, so another format
// would change the hashes.
TEST(AuditLogTest, TimestampFractionRule) {
  const AuditTime base = sys_days(year(2025) / 3 / 1);
  EXPECT_EQ(audit_timestamp_text(base), "2025-03-01T00:00:00+00:00");
  EXPECT_EQ(audit_timestamp_text(base + milliseconds(250)), "2025-03-01T00:00:00.250+00:00");
  EXPECT_EQ(audit_timestamp_text(base + microseconds(250001)), "2025-03-01T00:00:00.250001+00:00");
  EXPECT_EQ(audit_timestamp_text(base + nanoseconds(1)), "2025-03-01T00:00:00.000000001+00:00");
}

TEST(AuditLogTest, TamperedRowIsDetected) {
  struct Case {
    const char* what;
    std::function<void(AuditEntry&)> tamper;
  };
  // Each change leaves the stored hash out of step with the fields. The last case picks a
  // replacement digit that differs from the present one, so that it really alters the hash.
  const std::vector<Case> cases = {
      {"actor", [](AuditEntry& e) { e.actor = "mallory"; }},
      {"outcome", [](AuditEntry& e) { e.outcome = "failure"; }},
      {"metadata", [](AuditEntry& e) { e.metadata["x"] = "y"; }},
      {"timestamp", [](AuditEntry& e) { e.timestamp += nanoseconds(1); }},
      {"event type", [](AuditEntry& e) { e.event_type = EventKind::AccessGranted; }},
      {"hash", [](AuditEntry& e) { e.hash[0] = e.hash[0] == 'a' ? 'b' : 'a'; }},
  };
  for (const Case& c : cases) {
    AuditLog log = five_entry_log();
    c.tamper(log.entries_for_test()[3]);
    // Entries 0 to 2 pass first, so the failure gives three entries checked and sequence 3 as the
    // first invalid one. Changing the hash of entry 3 also breaks the link from entry 4, but the
    // walk has stopped by then.
    EXPECT_EQ(log.verify_chain(), ChainVerificationResult(ChainFailed{3, 3, "Hash mismatch at sequence 3"})) << c.what;
  }

  // A consistent rewrite of one entry still breaks the link from its successor... or to its
  // predecessor when the forger also rewrites prev_hash.
  AuditLog relinked = five_entry_log();
  AuditEntry& e = relinked.entries_for_test()[3];
  e.prev_hash = std::string(64, '0');
  // Must follow the change to prev_hash, which the hash covers. The entry is then consistent in
  // itself, and only the comparison with entry 2 can expose it.
  e.hash = e.compute_hash();
  EXPECT_EQ(relinked.verify_chain(),
            ChainVerificationResult(ChainFailed{3, 3, "Linkage broken at sequence 3: prev_hash does not match entry 2's hash"}));

  AuditLog genesis = five_entry_log();
  // Nothing precedes the first entry to compare with, so once its hash is recomputed only the rule
  // that its prev_hash be empty catches the change.
  AuditEntry& g = genesis.entries_for_test()[0];
  g.prev_hash = "x";
  g.hash = g.compute_hash();
  EXPECT_EQ(genesis.verify_chain(), ChainVerificationResult(ChainFailed{0, 0, "Genesis entry (seq 0) has non-empty prev_hash"}));
}

TEST(AuditLogTest, VerifyRange) {
  AuditLog log = five_entry_log();
  // Both ends are inclusive: 2 to 2 checks one entry, and 0 to 4 all five. An end of 5 is
  // therefore already out of range for this log.
  EXPECT_EQ(log.verify_range(2, 2), ChainVerificationResult(ChainVerified{1}));
  EXPECT_EQ(log.verify_range(0, 4), ChainVerificationResult(ChainVerified{5}));
  EXPECT_EQ(log.verify_range(3, 1), ChainVerificationResult(ChainFailed{0, 3, "Invalid range: start=3, end=1, log length=5"}));
  EXPECT_EQ(log.verify_range(0, 5), ChainVerificationResult(ChainFailed{0, 0, "Invalid range: start=0, end=5, log length=5"}));
  // The link into the range is checked too.
  log.entries_for_test()[1].hash = std::string(64, 'f');
  // Entry 1 lies outside the range, yet its altered hash no longer equals the prev_hash of entry
  // 2. The failure comes before any entry in the range has passed, hence the count of 0.
  EXPECT_EQ(log.verify_range(2, 3),
            ChainVerificationResult(ChainFailed{0, 2, "Linkage broken at sequence 2: prev_hash does not match entry 1's hash"}));

  // An empty log is reported as not determined before the range is looked at, so even the inverted
  // range 3 to 1 is not called invalid.
  AuditLog empty;
  EXPECT_EQ(empty.verify_chain(), ChainVerificationResult(ChainNotDetermined{}));
  EXPECT_EQ(empty.verify_range(3, 1), ChainVerificationResult(ChainNotDetermined{}));
}

TEST(AuditLogTest, RetentionHonoursPoliciesAndLegalHolds) {
  AuditTime now = at(0) + hours(1000);
  // The clock captures now by reference, so changing the variable moves the log's time between
  // calls.
  AuditLog log{[&] { return now; }};
  // Entries 0 to 4 are NodeStarted and entry 5 is AccessDenied, all with the same timestamp, so
  // what retention removes depends on type and hold rather than on differing ages.
  for (int i = 0; i < 6; ++i) log.append(i == 5 ? EventKind::AccessDenied : EventKind::NodeStarted, "a", "b", "c", "d");
  log.add_legal_hold({"h1", "case 1", 2, 4, {}});
  log.add_legal_hold({"inverted", "protects nothing", 4, 2, {}});
  now += seconds(10);
  // Ten seconds old: a 10 s max age has not been outlived, 9.999999999 s has.
  EXPECT_TRUE(log.apply_retention({{EventKind::NodeStarted, {10, 0}, AuditRetentionAction::Delete}}).empty());
  // The NodeStarted policy matches entries 0 to 4, but the hold covers 2 to 4 inclusive, leaving 0
  // and 1 to go. Entry 5 has no policy and stays. Archived entries leave the log too and come back
  // in the result.
  const auto removed =
      log.apply_retention({{EventKind::WorkflowStarted, {0, 0}, AuditRetentionAction::Delete},
                           {EventKind::NodeStarted, {9, 999999999}, AuditRetentionAction::Archive}});
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].sequence_number, 0u);
  EXPECT_EQ(removed[1].sequence_number, 1u);
  ASSERT_EQ(log.len(), 4u);
  EXPECT_EQ(log.entries()[0].sequence_number, 2u);
  EXPECT_EQ(log.entries()[3].sequence_number, 5u);
  // The new first entry has a predecessor that is gone.
  EXPECT_EQ(log.verify_chain(), ChainVerificationResult(ChainFailed{0, 0, "Genesis entry (seq 0) has non-empty prev_hash"}));
  // The next append still links to the last appended entry and takes the next number.
  const std::string last = log.entries().back().hash;
  const AuditEntry& next = log.append(EventKind::NodeStarted, "a", "b", "c", "d");
  EXPECT_EQ(next.prev_hash, last);
  // The log now holds five entries, so the number continues from the last one issued, not from the
  // length.
  EXPECT_EQ(next.sequence_number, 6u);

  // A max age beyond the signed millisecond range never matches; a future entry neither.
  now += hours(1);
  // In milliseconds this age is 9223372036854775807.000001, just past the signed 64-bit maximum.
  // Entry 5 is AccessDenied and not held, so a limit that wrapped to a negative value could
  // wrongly remove it.
  EXPECT_TRUE(
      log.apply_retention({{EventKind::AccessDenied, {9223372036854775ULL, 807000001}, AuditRetentionAction::Delete}})
          .empty());
  // The time is now earlier than the timestamps of the entries. Entry 6 is the NodeStarted entry
  // outside the hold, so it shows that a negative age does not exceed even a zero limit.
  now -= hours(10);
  EXPECT_TRUE(log.apply_retention({{EventKind::NodeStarted, {0, 0}, AuditRetentionAction::Delete}}).empty());

  // A second hold with an id already in use is kept beside the first. Removing "h1" drops both,
  // and removing an unknown id changes nothing.
  log.add_legal_hold({"h1", "again", 0, 0, {}});
  log.remove_legal_hold("h1");
  log.remove_legal_hold("unknown");
  ASSERT_EQ(log.legal_holds().size(), 1u);
  EXPECT_EQ(log.legal_holds()[0].hold_id, "inverted");
}

TEST(AuditLogTest, ReportCountsThePeriodAndVerifiesTheWholeLog) {
  AuditTime now = sys_days(year(2025) / 3 / 1);
  AuditLog log{[&] { return now; }};
  log.append(EventKind::AccessDenied, "bob", "read", "r", "denied");
  now += seconds(1);
  const AuditTime second = now;
  log.append(AuditEventType::custom("my_event"), "alice", "x", "r", "ok");
  log.append(EventKind::AccessDenied, "alice", "read", "r", "denied");
  now += seconds(1);
  log.append(EventKind::AccessDenied, "carol", "read", "r", "denied");
  log.add_legal_hold({"h", "r", 0, 1, {}});

  // The period includes its start and excludes its end: the two entries at second count, while
  // carol's entry at exactly now does not. The chain check still covers all four entries.
  const AuditComplianceReport report = log.generate_report(second, now);
  EXPECT_EQ(report.total_entries, 2u);
  EXPECT_EQ(report.violation_count, 1u);
  EXPECT_EQ(report.legal_holds_active, 1u);
  EXPECT_EQ(report.chain_verification, ChainVerificationResult(ChainVerified{4}));
  // The whole text is compared, so member order and indentation are fixed as well. Times end in
  // "Z" here, unlike the "+00:00" used in the hash preimage.
  EXPECT_EQ(report.to_json(),
            "{\n"
            "  \"generated_at\": \"2025-03-01T00:00:02Z\",\n"
            "  \"period_start\": \"2025-03-01T00:00:01Z\",\n"
            "  \"period_end\": \"2025-03-01T00:00:02Z\",\n"
            "  \"total_entries\": 2,\n"
            "  \"chain_verification\": {\n"
            "    \"status\": \"verified\",\n"
            "    \"entries_checked\": 4\n"
            "  },\n"
            "  \"event_summary\": {\n"
            "    \"AccessDenied\": 1,\n"
            "    \"Custom(my_event)\": 1\n"
            "  },\n"
            "  \"actor_summary\": {\n"
            "    \"alice\": 2\n"
            "  },\n"
            "  \"violation_count\": 1,\n"
            "  \"legal_holds_active\": 1\n"
            "}");

  // With nothing logged, the summaries stay as empty objects, and the chain result has a status
  // but no count.
  AuditLog empty{[&] { return now; }};
  const auto blank = empty.generate_report(second, now);
  EXPECT_EQ(blank.to_json(),
            "{\n"
            "  \"generated_at\": \"2025-03-01T00:00:02Z\",\n"
            "  \"period_start\": \"2025-03-01T00:00:01Z\",\n"
            "  \"period_end\": \"2025-03-01T00:00:02Z\",\n"
            "  \"total_entries\": 0,\n"
            "  \"chain_verification\": {\n"
            "    \"status\": \"not_determined\"\n"
            "  },\n"
            "  \"event_summary\": {},\n"
            "  \"actor_summary\": {},\n"
            "  \"violation_count\": 0,\n"
            "  \"legal_holds_active\": 0\n"
            "}");

  // Altering entry 2 after the first report shows that verification runs anew for each one.
  // Entries 0 and 1 pass, which gives the count of 2, and only a failed result adds the sequence
  // and message members.
  log.entries_for_test()[2].actor = "eve";
  const std::string failed = log.generate_report(second, now).to_json();
  EXPECT_NE(failed.find("  \"chain_verification\": {\n"
                        "    \"status\": \"failed\",\n"
                        "    \"entries_checked\": 2,\n"
                        "    \"first_invalid_sequence\": 2,\n"
                        "    \"error_message\": \"Hash mismatch at sequence 2\"\n"
                        "  },\n"),
            std::string::npos)
      << failed;
}

}  // namespace
}  // namespace verided::infra
