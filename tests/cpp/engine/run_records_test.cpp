/*
 * Checks how stored rows and JSON texts are turned into records and back, and how node records and
 * redaction counts are combined during a run. MapRow stands in for a database row, so the decoders
 * run without a database. The row tests start from a valid row made by a helper and then change or
 * remove cells, which ties a refusal to one column. The history tests work on plain values and
 * follow positions, statuses and counts through repeated updates.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "support/test_nodes.hpp"
#include "infra/stores/dead_letter_entry.hpp"
#include "infra/stores/durable_record_tags.hpp"
#include "infra/stores/execution_record.hpp"
#include "infra/stores/history_records.hpp"
#include "workflow/workflow_builder.hpp"

namespace verided::engine {
namespace {

// A stored row as a driver would hand it over: a column is text, an integer, NULL or absent.
class MapRow final : public infra::RowColumns {
 public:
  using Cell = std::variant<std::monostate, std::string, std::int64_t>;  // monostate = NULL
  // The transparent comparator lets find look up a string_view without building a string for it.
  std::map<std::string, Cell, std::less<>> cells;

  // Fails in two distinct ways: an absent column gives the missing text, while NULL or an integer
  // gives "invalid type". The decoders' expected messages below contain these texts.
  Result<std::string, std::string> text(std::string_view c) const override {
    const Cell* cell = find(c);
    if (!cell) return unexpected(missing(c));
    if (auto* s = std::get_if<std::string>(cell)) return *s;
    return unexpected(std::string("invalid type"));
  }
  // Only NULL becomes an empty optional. An absent column is still an error, so a misspelt column
  // name cannot pass for a NULL value.
  Result<std::optional<std::string>, std::string> optional_text(std::string_view c) const override {
    const Cell* cell = find(c);
    if (!cell) return unexpected(missing(c));
    if (std::holds_alternative<std::monostate>(*cell)) return std::optional<std::string>();
    return text(c);
  }
  Result<std::int64_t, std::string> int64(std::string_view c) const override {
    const Cell* cell = find(c);
    if (!cell) return unexpected(missing(c));
    if (auto* i = std::get_if<std::int64_t>(cell)) return *i;
    return unexpected(std::string("invalid type"));
  }
  // Same rule as optional_text: NULL is empty, an absent column is an error, and text is refused
  // by int64.
  Result<std::optional<std::int64_t>, std::string> optional_int64(std::string_view c) const override {
    const Cell* cell = find(c);
    if (!cell) return unexpected(missing(c));
    if (std::holds_alternative<std::monostate>(*cell)) return std::optional<std::int64_t>();
    return int64(c);
  }
  Result<std::int32_t, std::string> int32(std::string_view c) const override {
    auto v = int64(c);
    if (!v) return unexpected(v.error());
    return static_cast<std::int32_t>(*v);
  }

 private:
  // Null means that the column is absent; a NULL cell gives a non-null pointer to a monostate. The
  // pointer refers into cells, so it must not be kept after that entry is erased.
  const Cell* find(std::string_view c) const {
    auto it = cells.find(c);
    return it == cells.end() ? nullptr : &it->second;
  }
  static std::string missing(std::string_view c) { return "no such column: " + std::string(c); }
};

// The valid base row, with each column that may be NULL set to NULL. Callers get their own copy
// and can change it freely.
MapRow execution_row() {
  MapRow row;
  row.cells = {{"run_id", std::string("r")},       {"workflow_hash", std::string("h")},
               {"status", std::string("Completed")}, {"started_at", std::string("2024-01-01T00:00:00Z")},
               {"completed_at", std::monostate{}}, {"duration_us", std::monostate{}},
               {"node_count", std::int64_t{3}},    {"error", std::monostate{}},
               {"metadata", std::string("{}")}};
  return row;
}

TEST(ExecutionRow, DecodesANullableCompletedRow) {
  auto r = infra::decode_execution_row(execution_row());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, infra::ExecutionStatus::Completed);
  EXPECT_FALSE(r->completed_at);
  EXPECT_FALSE(r->duration_us);
  EXPECT_EQ(r->node_count, 3u);
  EXPECT_TRUE(r->metadata.empty());

  auto full = execution_row();
  full.cells["duration_us"] = std::int64_t{42};
  // Whitespace after the closing brace is accepted here, whereas other trailing text is refused in
  // the next test.
  full.cells["metadata"] = std::string("{\"team\":\"a\",\"verided_terminal_outcome\":\"completed\"}  \n");
  r = infra::decode_execution_row(full);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->duration_us, 42u);
  EXPECT_EQ(r->metadata.at("team"), "a");
}

TEST(ExecutionRow, RefusesBadRowsWithTheirTexts) {
  struct Case {
    std::string column;
    MapRow::Cell cell;
    // When set, the column is erased and the cell value of the case is ignored.
    bool remove;
    infra::StoreError::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"status", std::string("completed"), false, infra::StoreError::Kind::Storage,
       "storage error: unknown execution status: completed"},
      {"node_count", std::monostate{}, true, infra::StoreError::Kind::Storage,
       "storage error: column node_count: no such column: node_count"},
      {"metadata", std::string("{\"a\":1}"), false, infra::StoreError::Kind::Serialization,
       "serialization error: invalid type: integer `1`, expected a string at line 1 column 6"},
      {"metadata", std::string("{} x"), false, infra::StoreError::Kind::Serialization,
       "serialization error: trailing characters at line 1 column 4"},
      {"run_id", std::int64_t{1}, false, infra::StoreError::Kind::Storage, "storage error: column run_id: invalid type"},
  };
  // Each case takes a new base row, so its bad column is the only one. Column faults are of kind
  // Storage and malformed metadata is of kind Serialization. Columns in the JSON messages count
  // from 1: in {"a":1} the integer is the sixth character, and in {} x the stray letter is the
  // fourth.
  for (const auto& c : cases) {
    auto row = execution_row();
    if (c.remove) {
      row.cells.erase(c.column);
    } else {
      row.cells[c.column] = c.cell;
    }
    auto r = infra::decode_execution_row(row);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Keys come out sorted and without spaces, and a quote in a value is escaped: k, a goes in and
  // a, k comes out.
  EXPECT_EQ(infra::encode_execution_metadata({{"k", "v"}, {"a", "\""}}), "{\"a\":\"\\\"\",\"k\":\"v\"}");
}

MapRow dead_letter_row() {
  MapRow row;
  row.cells = {{"id", std::string("d1")},          {"run_id", std::string("r")},
               {"workflow_hash", std::string("h")}, {"error", std::string("boom")},
               {"inputs", std::string("{}")},       {"partial_results", std::string("{}")},
               {"retry_count", std::int64_t{2}},   {"failed_at", std::string("2024-01-01T00:00:00Z")}};
  return row;
}

// This decoder reports a plain string, so its messages lack the "storage error:" prefix that the
// execution row's errors carry.
TEST(DeadLetterRow, DecodesAndRefuses) {
  auto e = infra::decode_dead_letter_row(dead_letter_row());
  ASSERT_TRUE(e) << e.error();
  EXPECT_TRUE(e->inputs.empty());
  EXPECT_TRUE(e->partial_results.empty());
  EXPECT_EQ(e->retry_count, 2u);

  auto full = dead_letter_row();
  // A round trip: both JSON columns are written by the encoders and must decode to equal maps.
  const std::map<std::string, core::ValueMap> partial{{"n", core::ValueMap{{"x", 1}}}};
  full.cells["inputs"] = infra::encode_dead_letter_inputs(core::ValueMap{{"a", "b"}});
  full.cells["partial_results"] = infra::encode_partial_results(partial);
  e = infra::decode_dead_letter_row(full);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->partial_results, partial);
  EXPECT_EQ(e->inputs, (core::ValueMap{{"a", "b"}}));

  auto missing = dead_letter_row();
  missing.cells.erase("retry_count");
  EXPECT_EQ(infra::decode_dead_letter_row(missing).error(), "column retry_count: no such column: retry_count");
  auto bad_inputs = dead_letter_row();
  bad_inputs.cells["inputs"] = std::string("[]");
  EXPECT_EQ(infra::decode_dead_letter_row(bad_inputs).error(),
            "deserialize inputs: invalid type: sequence, expected a map at line 1 column 0");
  auto bad_partial = dead_letter_row();
  bad_partial.cells["partial_results"] = std::string("{\"n\":1}");
  // Finding the text at position 0 makes this a prefix check; the line and column that follow are
  // left open.
  EXPECT_EQ(infra::decode_dead_letter_row(bad_partial).error().rfind("deserialize partial_results: invalid type: integer `1`", 0),
            0u);
}

infra::NodeHistoryRecord node(std::string id, infra::NodeRunStatus status = infra::NodeRunStatus::Completed) {
  infra::NodeHistoryRecord r;
  r.node_id = std::move(id);
  r.node_type = "NoOpNode";
  r.status = status;
  r.started_at = "t";
  return r;
}

TEST(HistoryRecords, RedactionCountsPerSet) {
  const core::ValueMap outputs{{"ssn", "1"}, {"card", "2"}, {"plain", "3"}, {"both", "4"}};
  // Redaction edits the map in place, so the original is kept for comparison. A null
  // classification and an empty one must both leave it unchanged.
  core::ValueMap copy = outputs;
  EXPECT_EQ(infra::redact_outputs(nullptr, copy), (infra::RedactionTallies{0, 0}));
  const infra::OutputClassification empty;
  EXPECT_EQ(infra::redact_outputs(&empty, copy), (infra::RedactionTallies{0, 0}));
  EXPECT_EQ(copy, outputs);

  // Each set counts its own hits: ssn and both give 2, card and both give 2. The output named both
  // is counted twice though overwritten once, so three values change while the counts add up to 4.
  // The name absent matches no output and counts nothing.
  const infra::OutputClassification sets{{"ssn", "both", "absent"}, {"card", "both"}};
  EXPECT_EQ(infra::redact_outputs(&sets, copy), (infra::RedactionTallies{2, 2}));
  EXPECT_EQ(copy, (core::ValueMap{{"ssn", "[REDACTED]"}, {"card", "[REDACTED]"}, {"plain", "3"}, {"both", "[REDACTED]"}}));

  // The sum stops at the maximum: UINT64_MAX - 1 plus 5 would otherwise wrap round to 3. The other
  // count is added normally, 0 + 1 = 1.
  infra::RedactionTallies near_max{UINT64_MAX - 1, 0};
  near_max.add({5, 1});
  EXPECT_EQ(near_max, (infra::RedactionTallies{UINT64_MAX, 1}));
}

TEST(HistoryRecords, UpsertAndMergeKeepFirstPositions) {
  infra::RunNodeRecords records;
  records.upsert(node("a", infra::NodeRunStatus::Failed), {1, 0});
  records.upsert(node("b"), {0, 1});
  // The new record replaces the old one in its first position, but the counts add up over every
  // execution: {1,0} + {0,1} + {1,1} = {2,2}.
  records.upsert(node("a"), {1, 1});  // a cycle re-ran it
  auto [list, tallies] = records.snapshot();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].node_id, "a");
  EXPECT_EQ(list[0].status, infra::NodeRunStatus::Completed);
  EXPECT_EQ(tallies, (infra::RedactionTallies{2, 2}));

  // The second list wins for a node in both, so a becomes Cancelled yet stays first; c is new and
  // goes to the end.
  auto merged = infra::merge_node_records({node("a"), node("b")}, {node("c"), node("a", infra::NodeRunStatus::Cancelled)});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].status, infra::NodeRunStatus::Cancelled);
  EXPECT_EQ(merged[1].node_id, "b");
  EXPECT_EQ(merged[2].node_id, "c");
  // Pins the numeric value, so inserting or reordering enumerators before it fails here.
  EXPECT_EQ(static_cast<int>(infra::NodeRunStatus::Cancelled), 4);
}

TEST(HistoryRecords, StartingRunRecord) {
  auto registry = workflow::testing::test_registry();
  workflow::WorkflowBuilder b;
  b.add_node("NoOpNode", "a", {}).add_node("NoOpNode", "b", {});
  auto wf = std::move(b).build(*registry);
  ASSERT_TRUE(wf);
  // The first star unwraps the build result, the second the workflow pointer. The node count of 2
  // comes from the workflow's definition, while the list of node records starts empty because
  // nothing has run.
  const auto r = infra::new_run_history_record("run", **wf, "hash", "2024-01-01T00:00:00Z", std::nullopt, "x");
  EXPECT_EQ(r.status, infra::ExecutionStatus::Running);
  EXPECT_EQ(r.node_count, 2u);
  EXPECT_FALSE(r.tenant);
  EXPECT_EQ(r.extension_text, "x");
  EXPECT_TRUE(r.nodes.empty());
  EXPECT_FALSE(r.completed_at || r.duration_us || r.error || r.annotation);
  EXPECT_EQ(r.tallies, (infra::RedactionTallies{0, 0}));
}

TEST(DurableRecordTags, SchemaErrorText) {
  EXPECT_EQ(infra::schema_error_from("no such table").message(), "schema error: no such table");
}

TEST(DurableRecordTags, SagaStepStatusForms) {
  using K = infra::SagaStepStatus::Kind;
  // A status without a payload may be a bare string or an object with a null value; Failed must be
  // an object holding its text. Whitespace around the value is ignored.
  EXPECT_EQ(*infra::read_saga_step_status("\"Compensated\""), (infra::SagaStepStatus{K::Compensated, {}}));
  EXPECT_EQ(*infra::read_saga_step_status(" {\"Failed\":\"timeout\"} "), (infra::SagaStepStatus{K::Failed, "timeout"}));
  EXPECT_EQ(*infra::read_saga_step_status("{\"Pending\":null}"), (infra::SagaStepStatus{K::Pending, {}}));
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"\"Failed\"", "invalid type: unit variant, expected newtype variant"},
      {"\"completed\"", "unknown variant `completed`, expected one of `Pending`, `Completed`, `Failed`, `Compensated`"},
      {"{\"Failed\":1}", "invalid type: integer `1`, expected a string"},
      {"{\"Done\":null}", "unknown variant `Done`, expected one of `Pending`, `Completed`, `Failed`, `Compensated`"},
      {"{\"Pending\":null,\"x\":1}", "trailing characters"},
      {"{}", "expected value"},
      {"[]", "expected value"},
      {"", "EOF while parsing a value"},
  };
  // Compares only the message, not the position. Variant names are case-sensitive, and an object
  // may hold just one key, so a second is reported as trailing characters.
  for (const auto& c : cases) {
    auto r = infra::read_saga_step_status(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
  // The quote inside the failure text must be escaped on writing, or the text could not be read
  // back to an equal status.
  const infra::SagaStepStatus failed{K::Failed, "x\"y"};
  EXPECT_EQ(failed.to_json(), "{\"Failed\":\"x\\\"y\"}");
  EXPECT_EQ(*infra::read_saga_step_status(failed.to_json()), failed);
}

}  // namespace
}  // namespace verided::engine
