/*
 * Pins the ranking order and JSON form of a retriever leaderboard, and how strictly that JSON is
 * read back. The ranking test pushes named reports and compares the resulting order of names. The
 * reading tests use three entry points, for a whole board, a list of rows and a single report, and
 * try each with object forms, array forms and a table of refused texts. A reader returns either a
 * value or an error with a message, and the tables check both the refusal and how its message
 * begins.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/float_specials.hpp"
#include "vantor/rag_provenance/leaderboard.hpp"

namespace rp = verided::vantor::rag_provenance;

namespace {

using verided::testing::kInf;
using verided::testing::kNaN;

// Fixes recall at 0.5, precision at 0.25, utilization at NaN, k at 3 and the query count at 2, so
// reports built here differ in the two metrics that the ranking tests sort by.
rp::RAGReport report_with(double mrr, double ndcg) { return rp::RAGReport{0.5, 0.25, mrr, ndcg, kNaN, 3, 2}; }

// Keeps the order and any repeated names, so one comparison of string lists checks a whole
// ranking.
std::vector<std::string> labels(const std::vector<rp::LeaderboardRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.retriever);
  return out;
}

// The four reports are chosen so that the two metrics give different orders, neither of them the
// push order. By MRR the order is 0.9, then the two 0.5 rows as pushed, then NaN.
TEST(RetrieverLeaderboard, RanksDescendingWithNaNLastAndTiesInPushOrder) {
  rp::RetrieverLeaderboard board;
  board.push("half-1", report_with(0.5, -0.0));
  board.push("nan", report_with(kNaN, kNaN));
  board.push("best", report_with(0.9, 0.0));
  board.push("half-2", report_with(0.5, 0.7));
  EXPECT_EQ(labels(board.rank_by_mrr()), (std::vector<std::string>{"best", "half-1", "half-2", "nan"}));
  // +0.0 ranks above -0.0 in the total order.
  EXPECT_EQ(labels(board.rank_by_ndcg()), (std::vector<std::string>{"half-2", "best", "half-1", "nan"}));
  // The stored rows are still in push order after both rankings, so a ranking must work on a copy
  // or view and not sort the board itself.
  EXPECT_EQ(labels(board.rows()), (std::vector<std::string>{"half-1", "nan", "best", "half-2"}));
}

TEST(RetrieverLeaderboard, WritesCompactJsonWithNaNAsTextAndInfinityAsNull) {
  // An empty board still writes its rows key, which the reader requires.
  EXPECT_EQ(rp::RetrieverLeaderboard().to_json(), R"({"rows":[]})");
  rp::RetrieverLeaderboard board;
  // One value for each way a number is written: 1.0 keeps its fraction, 1.0 / 3 gets the digits
  // needed to read it back, NaN becomes a string and infinity becomes null. The name holds quotes
  // and a newline to test escaping.
  board.push("bm25 \"x\"\n", rp::RAGReport{1.0, 1.0 / 3, 0.5, kNaN, kInf, 3, 1});
  EXPECT_EQ(board.to_json(),
            R"({"rows":[{"retriever":"bm25 \"x\"\n","report":{"recall_at_k_mean":1.0,)"
            R"("precision_at_k_mean":0.3333333333333333,"mrr":0.5,"ndcg_at_k_mean":"NaN",)"
            R"("utilization_mean":null,"k":3,"query_count":1}}]})");
}

TEST(RetrieverLeaderboard, ReadsBackWhatItWrites) {
  rp::RetrieverLeaderboard board;
  // The query count is 2^64 - 1, the largest unsigned 64-bit value. A reader that passed it
  // through a double would round it to 2^64 and lose it.
  board.push("dense", rp::RAGReport{0.1, 0.2, kNaN, 1e-300, 2.5, 10, 18446744073709551615ull});
  board.push("", report_with(1.0, 0.0));
  const auto back = rp::RetrieverLeaderboard::from_json(board.to_json());
  ASSERT_TRUE(back) << back.error().to_string();
  ASSERT_EQ(back->size(), 2u);
  // The texts are compared because NaN is unequal to itself, so comparing the reports field by
  // field would fail on the NaN values.
  EXPECT_EQ(back->to_json(), board.to_json());
  EXPECT_TRUE(std::isnan(back->rows()[0].report.mrr));
  EXPECT_EQ(back->rows()[0].report.query_count, 18446744073709551615ull);
}

TEST(RetrieverLeaderboard, ReaderAcceptsAnyKeyOrderUnknownKeysAndTheArrayForms) {
  // Both levels carry an unknown key, one with nested content that has to be skipped whole.
  // Metrics written as integers or with an exponent, such as 1 and 1e0, are read as floating
  // point.
  const std::string reordered =
      R"( { "extra": {"x": [1, null]}, "rows": [ {"report": {"query_count": 2, "k": 1, "utilization_mean": 1,)"
      R"( "ndcg_at_k_mean": "NaN", "mrr": 0.5, "precision_at_k_mean": 0, "recall_at_k_mean": 1e0, "z": true},)"
      R"( "retriever": "a"} ] } )";
  const auto read = rp::RetrieverLeaderboard::from_json(reordered);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->rows()[0].retriever, "a");
  EXPECT_DOUBLE_EQ(read->rows()[0].report.mrr, 0.5);
  EXPECT_EQ(read->rows()[0].report.k, 1u);

  // The outermost array stands for the board and has one element, the list of rows. Each row is
  // then a name and a report array, whose values follow the order in which the writer emits the
  // report's fields.
  const auto arrays = rp::RetrieverLeaderboard::from_json(R"([[["b", [1, 2, 3, "NaN", 5, 6, 7]]]])");
  ASSERT_TRUE(arrays) << arrays.error().to_string();
  EXPECT_EQ(arrays->rows()[0].retriever, "b");
  EXPECT_EQ(arrays->rows()[0].report.query_count, 7u);
  // The inner array is the empty row list, so this is a board with no rows and not a board that
  // lacks them.
  EXPECT_EQ(rp::RetrieverLeaderboard::from_json("[[]]")->size(), 0u);
  EXPECT_EQ(rp::RetrieverLeaderboard::from_json(R"({"rows": []})")->size(), 0u);
}

// The message is compared as a prefix, so an empty one accepts any error text and the case then
// checks just that the input is refused.
struct RefusedCase {
  const char* text;
  const char* message;
};

TEST(RetrieverLeaderboard, ReaderRefusesEverythingElse) {
  const char* report = R"("recall_at_k_mean":1,"precision_at_k_mean":1,"mrr":1,"ndcg_at_k_mean":1,"k":1,)";
  const RefusedCase cases[]{
      {"{}", "missing field `rows`"},
      {R"({"rows":[],"rows":[]})", "duplicate field `rows`"},
      {R"({"rows":[]} x)", "trailing characters"},
      {R"({"rows":[{"retriever":"a","report":{"recall_at_k_mean":"nan"}}]})", R"(expected f64 or "NaN", got nan)"},
      {R"({"rows":[{"retriever":"a","report":{"mrr":"NaN "}}]})", R"(expected f64 or "NaN", got NaN )"},
      {R"({"rows":[{"retriever":"a","report":{"mrr":"Infinity"}}]})", R"(expected f64 or "NaN", got Infinity)"},
      {R"({"rows":[{"retriever":"a","report":{"mrr":"\u004ean"}}]})", R"(expected f64 or "NaN", got Nan)"},
      {R"([[["a",[1,2,"inf",4,5,6,7]]]])", R"(expected f64 or "NaN", got inf)"},
      {R"({"rows":[{"retriever":"a","report":{"mrr":null}}]})",
       R"(invalid type: null, expected an f64 or the string "NaN")"},
      {R"({"rows":[{"retriever":"a","report":{"mrr":[1]}}]})",
       R"(invalid type: sequence, expected an f64 or the string "NaN")"},
      {R"([[["a",[1,2,3,4,5,6]]]])", "invalid length 6, expected struct RAGReport with 7 elements"},
      {R"([[["a",[1,2,3,4,5,6,7,8]]]])", ""},
      {R"([[["a",[1,2,3,4,5,-1,7]]]])", "invalid value: integer `-1`, expected u64"},
      {R"([[["a",[1,2,3,4,5,1.5,7]]]])", "invalid type: floating point `1.5`, expected u64"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = rp::RetrieverLeaderboard::from_json(c.text);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message.starts_with(c.message)) << read.error().message;
    EXPECT_TRUE(read.error().has_position());
  }
  // Adds the query count to the shared fields, so utilization_mean is the one field missing. A NaN
  // metric has to be written out and cannot be expressed by leaving its key away.
  std::string missing_utilization = std::string(R"({"rows":[{"retriever":"a","report":{)") + report +
                                    R"("query_count":1}}]})";
  EXPECT_EQ(rp::RetrieverLeaderboard::from_json(missing_utilization).error().message,
            "missing field `utilization_mean`");
}


TEST(RAGReportDeserialize, ReadsTheObjectAndTheArrayForm) {
  const auto object = rp::RAGReport::deserialize(
      R"( {"utilization_mean": 0.25, "mrr": "NaN", "k": 5, "other": {"x": [1]}, "recall_at_k_mean": 1,)"
      R"( "precision_at_k_mean": 0.5, "ndcg_at_k_mean": -0.0, "query_count": 3} )");
  ASSERT_TRUE(object) << object.error().to_string();
  EXPECT_TRUE(std::isnan(object->mrr));
  EXPECT_EQ(object->recall_at_k_mean, 1.0);
  // Negative zero compares equal to zero, so the sign bit has to be looked at to see that it
  // survived.
  EXPECT_TRUE(std::signbit(object->ndcg_at_k_mean));
  EXPECT_EQ(object->k, 5u);
  EXPECT_EQ(object->query_count, 3u);
  // By position the two NaN strings land in recall and utilization, 1e-3 in MRR, and the last two
  // numbers in k and the query count.
  const auto array = rp::RAGReport::deserialize(R"(["NaN", 0.5, 1e-3, 2, "NaN", 1, 18446744073709551615])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_TRUE(std::isnan(array->recall_at_k_mean) && std::isnan(array->utilization_mean));
  EXPECT_DOUBLE_EQ(array->mrr, 1e-3);
  EXPECT_EQ(array->query_count, 18446744073709551615ull);
}

TEST(RAGReportDeserialize, RefusesWhatIsNoReport) {
  // Holds each field except mrr, so the last check of this test can name the one that is missing.
  const std::string six = R"("recall_at_k_mean":1,"precision_at_k_mean":1,"ndcg_at_k_mean":1,)"
                          R"("utilization_mean":1,"k":1,"query_count":1)";
  // The empty object lacks all fields, and the error names the first in the writer's order. A
  // repeated key is refused instead of letting the later value win.
  const RefusedCase cases[]{
      {"{}", "missing field `recall_at_k_mean`"},
      {R"({"mrr":null})", R"(invalid type: null, expected an f64 or the string "NaN")"},
      {R"({"mrr":true})", R"(invalid type: boolean `true`, expected an f64 or the string "NaN")"},
      {R"({"mrr":"nan"})", R"(expected f64 or "NaN", got nan)"},
      {R"({"mrr":1,"mrr":2})", "duplicate field `mrr`"},
      {R"({"k":-1})", "invalid value: integer `-1`, expected u64"},
      {"[1,2,3,4,5,6]", "invalid length 6, expected struct RAGReport with 7 elements"},
      {"[]", "invalid length 0, expected struct RAGReport with 7 elements"},
      {R"("NaN")", "invalid type: string \"NaN\", expected struct RAGReport"},
      {"[1,2,3,4,5,6,7] 8", "trailing characters"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = rp::RAGReport::deserialize(c.text);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message.starts_with(c.message)) << read.error().message;
  }
  EXPECT_EQ(rp::RAGReport::deserialize("{" + six + "}").error().message, "missing field `mrr`");
}

TEST(LeaderboardRows, ReadsObjectAndArrayRowsInTextOrder) {
  // The rows mix the forms freely: an object row with an array report, an array row with an object
  // report, and an array row with an array report. The name z-last appears twice to show that rows
  // are neither sorted nor merged.
  const auto rows = rp::read_leaderboard_rows(
      R"([{"report": [1, 2, 3, 4, 5, 6, 7], "note": "x", "retriever": "z-last"},)"
      R"( ["a-first", {"recall_at_k_mean": 0, "precision_at_k_mean": 0, "mrr": "NaN", "ndcg_at_k_mean": 0,)"
      R"( "utilization_mean": 0, "k": 2, "query_count": 0}], ["z-last", [0, 0, 0, 0, 0, 1, 1]]])");
  ASSERT_TRUE(rows) << rows.error().to_string();
  EXPECT_EQ(labels(*rows), (std::vector<std::string>{"z-last", "a-first", "z-last"}));
  EXPECT_EQ((*rows)[0].report.query_count, 7u);
  EXPECT_TRUE(std::isnan((*rows)[1].report.mrr));
  EXPECT_EQ((*rows)[1].report.k, 2u);
  EXPECT_TRUE(rp::read_leaderboard_rows(" [ ] ")->empty());

  // This reader takes the bare list, so the object with a rows key that the board reader accepts
  // is refused here.
  const RefusedCase cases[]{
      {R"({"rows":[]})", "invalid type: map, expected a sequence"},
      {R"([{"retriever":"a"}])", "missing field `report`"},
      {R"([{"retriever":"a","retriever":"b","report":[1,2,3,4,5,6,7]}])", "duplicate field `retriever`"},
      {R"([["a"]])", "invalid length 1, expected struct LeaderboardRow with 2 elements"},
      {R"([[7,[1,2,3,4,5,6,7]]])", "invalid type: integer `7`, expected a string"},
      {R"([["a",{"mrr":null}]])", R"(invalid type: null, expected an f64 or the string "NaN")"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = rp::read_leaderboard_rows(c.text);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message.starts_with(c.message)) << read.error().message;
  }
}

}  // namespace
