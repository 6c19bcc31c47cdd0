/*
 * Collects labelled retrieval reports, ranks copies of them by one mean, and converts them to and
 * from compact JSON. Writing goes from the board through rows and reports down to single means,
 * with nested `write_json` calls appending to one shared output string. Reading first fills
 * private mirror types, whose means accept a number or the string "NaN", and then turns those into
 * the public row and report types. The mirror types, the writer and the public report repeat the
 * same fields, so a change to one has to be made in the others.
 */
#include "vantor/rag_provenance/leaderboard.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/float_order.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/result_try.hpp"
#include "vantor/rag_provenance/internal/json_out.hpp"

namespace verided::vantor::rag_provenance {

namespace {

// Takes the rows by value, so sorting works on a copy and the const callers leave `rows_` in push
// order.
std::vector<LeaderboardRow> ranked_by(std::vector<LeaderboardRow> rows, double RAGReport::*key) {
  // The sort has to be stable to keep ties in push order: two rows with an mrr of 0.5, pushed as
  // "a" then "b", come out as "a", "b".
  std::stable_sort(rows.begin(), rows.end(), [key](const LeaderboardRow& a, const LeaderboardRow& b) {
    return core::float_order::total_order_before(a.report.*key, b.report.*key);
  });
  return rows;
}

// A report mean as JSON: the string "NaN" for NaN, null when infinite, else a number.
struct MeanJson {
  // The wrapper gives a mean a type of this namespace, which is how `json_out::Object::record`
  // finds `write_json` for it; a bare double has no namespace to search.
  double value;
};

// NaN is tested first because JSON has no NaN literal, and the quoted form keeps it distinct from
// the null of an infinite mean.
void write_json(std::string& out, MeanJson mean) {
  if (std::isnan(mean.value))
    out += "\"NaN\"";
  else
    core::json::write_float(out, mean.value);  // infinite values are written as null
}

// The reading forms: a mean is a JSON number or exactly the string "NaN".
struct BoardMean {
  double value = 0;
};

struct BoardReport {
  BoardMean recall_at_k_mean, precision_at_k_mean, mrr, ndcg_at_k_mean, utilization_mean;
  std::uint64_t k = 0;
  std::uint64_t query_count = 0;

  // The key names must equal those that `write_json` gives a report, or written text could not be
  // read back.
  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<BoardReport>(
        "RAGReport", j::required("recall_at_k_mean", &BoardReport::recall_at_k_mean),
        j::required("precision_at_k_mean", &BoardReport::precision_at_k_mean), j::required("mrr", &BoardReport::mrr),
        j::required("ndcg_at_k_mean", &BoardReport::ndcg_at_k_mean),
        j::required("utilization_mean", &BoardReport::utilization_mean), j::required("k", &BoardReport::k),
        j::required("query_count", &BoardReport::query_count));
  }

  RAGReport report() const {
    // The values are positional and the five means are all doubles, so a swapped pair would
    // compile and silently mislabel the means.
    return RAGReport{recall_at_k_mean.value, precision_at_k_mean.value, mrr.value,  ndcg_at_k_mean.value,
                     utilization_mean.value, k,                         query_count};
  }
};

struct BoardRow {
  std::string retriever;
  BoardReport report;

  // Callable only on an expiring row, because the label is moved out of it.
  LeaderboardRow row() && { return LeaderboardRow{std::move(retriever), report.report()}; }

  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<BoardRow>("LeaderboardRow", j::required("retriever", &BoardRow::retriever),
                              j::required("report", &BoardRow::report));
  }
};

struct BoardForm {
  std::vector<BoardRow> rows;

  static constexpr auto json_record() {
    namespace j = core::json;
    return j::record<BoardForm>("RetrieverLeaderboard", j::required("rows", &BoardForm::rows));
  }
};

}  // namespace

}  // namespace verided::vantor::rag_provenance

namespace verided::core::json {

template <>
struct FieldReader<vantor::rag_provenance::BoardMean> {
  // The first character picks the form without being consumed, so the double reader still sees the
  // whole number. Anything that starts neither a number nor a string, null included, is refused.
  static bool read(Reader& r, vantor::rag_provenance::BoardMean& out) {
    const int c = r.peek();
    if (c == '-' || (c >= '0' && c <= '9')) return FieldReader<double>::read(r, out.value);
    if (c != '"') return r.invalid_type("an f64 or the string \"NaN\"");
    // The opening quote is consumed before `parse_string` reads the rest.
    r.bump();
    std::string_view text;
    if (!r.parse_string(text)) return false;
    // The match is exact: "nan" is refused with the message `expected f64 or "NaN", got nan`.
    if (text != "NaN") return r.fail_here("expected f64 or \"NaN\", got " + std::string(text));
    out.value = std::nan("");
    return true;
  }
};

}  // namespace verided::core::json

namespace verided::vantor::rag_provenance {

void RetrieverLeaderboard::push(std::string retriever, RAGReport report) {
  rows_.push_back(LeaderboardRow{std::move(retriever), report});
}

std::vector<LeaderboardRow> RetrieverLeaderboard::rank_by_mrr() const { return ranked_by(rows_, &RAGReport::mrr); }

std::vector<LeaderboardRow> RetrieverLeaderboard::rank_by_ndcg() const {
  return ranked_by(rows_, &RAGReport::ndcg_at_k_mean);
}

void write_json(std::string& out, const RAGReport& report) {
  json_out::Object o(out);
  o.record("recall_at_k_mean", MeanJson{report.recall_at_k_mean});
  o.record("precision_at_k_mean", MeanJson{report.precision_at_k_mean});
  o.record("mrr", MeanJson{report.mrr});
  o.record("ndcg_at_k_mean", MeanJson{report.ndcg_at_k_mean});
  o.record("utilization_mean", MeanJson{report.utilization_mean});
  o.count("k", report.k);
  o.count("query_count", report.query_count);
}

void write_json(std::string& out, const LeaderboardRow& row) {
  json_out::Object o(out);
  o.text("retriever", row.retriever);
  o.record("report", row.report);
}

std::string RetrieverLeaderboard::to_json() const {
  std::string out;
  {
    // The closing brace is written by the destructor of `o`, so this inner block must end before
    // `out` is returned. A board without rows gives {"rows":[]}.
    json_out::Object o(out);
    o.list("rows", rows_);
  }
  return out;
}

namespace {

std::vector<LeaderboardRow> leaderboard_rows_of(std::vector<BoardRow> read) {
  std::vector<LeaderboardRow> rows;
  rows.reserve(read.size());
  // Each label is moved out, so the parsed rows are spent afterwards; text order becomes push
  // order.
  for (BoardRow& row : read) rows.push_back(std::move(row).row());
  return rows;
}

}  // namespace

Result<RetrieverLeaderboard, core::json::Error> RetrieverLeaderboard::from_json(std::string_view text) {
  // The whole text is parsed before a board exists, so a failed read never yields a partly filled
  // one.
  VERIDED_TRY(form, core::json::read<BoardForm>(text));
  RetrieverLeaderboard board;
  board.rows_ = leaderboard_rows_of(std::move(form->rows));
  return board;
}

Result<std::vector<LeaderboardRow>, core::json::Error> read_leaderboard_rows(std::string_view text) {
  VERIDED_TRY(read, core::json::read<std::vector<BoardRow>>(text));
  return leaderboard_rows_of(std::move(*read));
}

Result<RAGReport, core::json::Error> RAGReport::deserialize(std::string_view json) {
  // Uses the same mirror type as a report nested in a board, so both accept the same text.
  VERIDED_TRY(read, core::json::read<BoardReport>(json));
  return read->report();
}

}  // namespace verided::vantor::rag_provenance
