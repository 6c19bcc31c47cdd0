// Evidence records and their sinks: the dense line with sorted payload keys, reading back,
// the in-memory and file counts, the torn tail moved aside by the next emit, and the refusal
// of any other unparseable line.
#include "zarn/observation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

// The time is fixed, so two calls with the same action give identical records. The payload keys
// are out of order at the top and inside the nested object and the list item, so sorting at each
// depth can be seen.
Evidence evidence(const std::string& action) {
  return Evidence{"zarn.governance.verdict.v1", "D1-R1", "2026-04-26T12:00:00.000000+00:00",
                  governance::GradientZone::Held, action,
                  *core::json::parse(R"({"z":1,"a":{"y":true,"b":null},"m":[{"k":2,"c":3}]})")};
}

TEST(Evidence, DenseLineWithSortedPayloadAndReadingRules) {
  // The record's own fields keep a fixed order; only payload keys are sorted. The payload's z, a,
  // m comes out as a, m, z, while list items keep their places.
  const std::string line = evidence("send").to_json();
  EXPECT_EQ(line,
            R"({"schema":"zarn.governance.verdict.v1","source":"D1-R1","timestamp":"2026-04-26T12:00:00.000000+00:00",)"
            R"("gradient":"Held","action":"send","payload":{"a":{"b":null,"y":true},"m":[{"c":3,"k":2}],"z":1}})");
  auto back = Evidence::from_json(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, evidence("send"));

  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // A record is also read from a list of its six fields in order, and the gradient from an object
  // with one key. Unknown keys such as `note` are skipped and the payload may be any value, but it
  // must be present. Variant names are case-sensitive, so `held` is refused. A repeated key is
  // reported before the fields that are missing.
  const Case cases[] = {
      {R"({"schema":"s","source":"x","timestamp":"t","gradient":{"Flagged":null},"action":"a","payload":1,"note":1})",
       ""},
      {R"(["s","x","t","Blocked","a",[1]])", ""},
      {R"({"schema":"s","source":"x","timestamp":"t","gradient":"Held","action":"a"})", "missing field `payload`"},
      {R"({"source":"x","timestamp":"t"})", "missing field `schema`"},
      {R"({"schema":"s","schema":"s"})", "duplicate field `schema`"},
      {R"(["s","x","t","Held"])", "invalid length 4, expected struct Evidence with 6 elements"},
      {R"({"schema":"s","source":"x","timestamp":"t","gradient":"held","action":"a","payload":1})",
       "unknown variant `held`, expected one of `AutoApproved`, `Flagged`, `Held`, `Blocked`"},
  };
  for (const Case& c : cases) {
    auto read = Evidence::from_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << read.error().to_string();
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message, c.error) << c.text;
    }
  }
  // 128 levels counting the record's own object are too deep.
  std::string deep = R"({"schema":"s","source":"x","timestamp":"t","gradient":"Held","action":"a","payload":)";
  // 127 lists plus the record's object make 128 levels and are refused; the next text has 126 + 1
  // = 127 and is read.
  std::string too_deep = deep + std::string(127, '[') + std::string(127, ']') + "}";
  std::string just = deep + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_FALSE(Evidence::from_json(too_deep));
  EXPECT_TRUE(Evidence::from_json(just));
}

TEST(InMemoryObservationSink, CountsAndLogs) {
  auto capture = observability::CaptureSink::install();
  InMemoryObservationSink sink;
  ASSERT_TRUE(sink.emit(evidence("a")));
  ASSERT_TRUE(sink.emit(evidence("b")));
  EXPECT_EQ(*sink.evidence_count(), 2u);
  EXPECT_EQ(sink.records()[1].action, "b");
  auto events = capture->events_for("zarn.observation");
  // The capture is removed before the checks below, because a failed ASSERT leaves the test at
  // once and would otherwise leave it installed.
  capture->uninstall();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "zarn.observation.emit");
  // The log writes the gradient in lower case, unlike the `Held` of the JSON line.
  EXPECT_EQ(*events[0].field("gradient"), "held");
  EXPECT_EQ(*events[0].field("schema"), "zarn.governance.verdict.v1");
}

TEST(FileObservationSink, EmitsDurableLinesAndCountsThem) {
  TempDir dir;
  const std::string path = dir.file("evidence.jsonl");
  // Opening creates the file but not the directories above it.
  auto missing = FileObservationSink::open(dir.file("no/such/evidence.jsonl"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "observation I/O error: No such file or directory (os error 2)");

  auto sink = FileObservationSink::open(path);
  ASSERT_TRUE(sink);
  EXPECT_EQ(file_mode(path), 0600u);
  ASSERT_TRUE((*sink)->emit(evidence("a")));
  // The same record again is written again: the log appends and never merges duplicates.
  ASSERT_TRUE((*sink)->emit(evidence("a")));
  const std::string line = evidence("a").to_json();
  EXPECT_EQ(read_file(path), line + "\n" + line + "\n");
  EXPECT_EQ(*(*sink)->evidence_count(), 2u);

  // The count is read from the file and not kept in memory, so it fails once the file is gone. The
  // next emit creates the file anew, and the count is then 1, not 3.
  std::filesystem::remove(path);
  auto gone = (*sink)->evidence_count();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ObservationError::Kind::Io);
  ASSERT_TRUE((*sink)->emit(evidence("b")));
  EXPECT_EQ(*(*sink)->evidence_count(), 1u);
}

TEST(FileObservationSink, CountToleratesOnlyATornLastLine) {
  TempDir dir;
  const std::string path = dir.file("evidence.jsonl");
  auto sink = FileObservationSink::open(path);
  ASSERT_TRUE(sink);
  const std::string line = evidence("a").to_json();
  const std::string corrupt =
      "observation schema violation: corrupt evidence record in " + path +
      " followed by more content — an unparseable line is tolerated ONLY as a torn final line from a crash, so this "
      "is corruption or tampering and the sink refuses to report a silently truncated count";
  struct Case {
    const char* name;
    std::string content;
    std::uint64_t count;
    std::string refusal;
  };
  // A fragment counts as torn only if nothing but empty lines follows it. A line of two spaces is
  // not empty, so it is an unparseable line with a record after it. The count is not looked at in
  // rows that expect a refusal.
  const Case cases[] = {
      {"torn last line", line + "\n" + line.substr(0, 50), 1, ""},
      {"torn line then empty lines", line + "\n" + line.substr(0, 50) + "\n\n", 1, ""},
      {"empty lines", "\n" + line + "\n\n" + line + "\n", 2, ""},
      {"spaces then a record", "  \n" + line + "\n", 0, corrupt},
      {"torn line in the middle", line.substr(0, 50) + "\n" + line + "\n", 0, corrupt},
  };
  for (const Case& c : cases) {
    // The file is rewritten under the open sink, so each count must read the content as it is now.
    write_file(path, c.content);
    auto count = (*sink)->evidence_count();
    if (c.refusal.empty()) {
      ASSERT_TRUE(count) << c.name << ": " << count.error().message();
      EXPECT_EQ(*count, c.count) << c.name;
    } else {
      ASSERT_FALSE(count) << c.name;
      EXPECT_EQ(count.error().message(), c.refusal) << c.name;
    }
  }
}

TEST(FileObservationSink, AnEmitMovesATornTailAside) {
  auto capture = observability::CaptureSink::install();
  const std::string line = evidence("a").to_json();
  // The cuts leave one byte, a part of the line, and the whole line without its closing brace,
  // which is the fragment closest to a valid record.
  for (std::size_t cut : {std::size_t{1}, std::size_t{33}, line.size() - 1}) {
    // A new directory for each cut, so a `.torn` file from an earlier round can't satisfy the
    // check below.
    TempDir dir;
    const std::string path = dir.file("evidence.jsonl");
    auto sink = FileObservationSink::open(path);
    ASSERT_TRUE(sink);
    ASSERT_TRUE((*sink)->emit(evidence("a")));
    // Adds a fragment without a newline, as a crash in the middle of a write leaves it. Appending
    // straight after it would fuse the next record with it into one unreadable line.
    add_bytes(path, line.substr(0, cut));
    // Drops the event of the first emit, so that the first one left is the torn-tail warning.
    capture->clear();
    ASSERT_TRUE((*sink)->emit(evidence("b"))) << cut;
    auto count = (*sink)->evidence_count();
    ASSERT_TRUE(count) << cut << ": " << count.error().message();
    EXPECT_EQ(*count, 2u) << cut;
    EXPECT_EQ(read_file(path), line + "\n" + evidence("b").to_json() + "\n");
    EXPECT_TRUE(std::filesystem::exists(path + ".torn"));
    auto warnings = capture->events_for("zarn.observation");
    ASSERT_GE(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].message, "zarn.observation.torn_tail");
    EXPECT_EQ(*warnings[0].field("torn_bytes"), std::to_string(cut));
    EXPECT_EQ(warnings.back().message, "zarn.observation.emit.file");
  }
  capture->uninstall();
}

}  // namespace
}  // namespace verided::zarn
