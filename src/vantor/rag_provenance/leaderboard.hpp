// RetrieverLeaderboard: the reports of several retrievers under their labels, in the order
// they were pushed, ranked on request (by mean reciprocal rank or by mean nDCG: descending in
// the IEEE 754 total order, NaN last, ties in push order) and written to or read back from
// its JSON text. Rows are only appended. A plain value: one thread at a time mutates it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/result.hpp"
#include "vantor/rag_provenance/retrieval_metrics.hpp"

namespace verided::vantor::rag_provenance {

struct LeaderboardRow {
  std::string retriever;  // any label; labels may repeat
  RAGReport report;
};

class RetrieverLeaderboard {
 public:
  void push(std::string retriever, RAGReport report);

  const std::vector<LeaderboardRow>& rows() const { return rows_; }
  std::size_t size() const { return rows_.size(); }

  // Sorted copies; the rows themselves keep their order.
  std::vector<LeaderboardRow> rank_by_mrr() const;
  std::vector<LeaderboardRow> rank_by_ndcg() const;

  // {"rows":[{"retriever":"bm25","report":{"recall_at_k_mean":1.0,...,"k":3,"query_count":1}}]}
  // with no white space: the report keys in field order, a NaN mean as the string "NaN", an
  // infinite one as null, a finite one in its shortest round-trip form.
  std::string to_json() const;

  // Reads that shape back: keys in any order, unknown keys skipped, a repeated or missing
  // known key refused; each object may also be the array of its values in field order; a
  // mean is a number or the string "NaN"; only white space may follow. The error carries the
  // reader's description and position.
  static Result<RetrieverLeaderboard, core::json::Error> from_json(std::string_view text);

 private:
  std::vector<LeaderboardRow> rows_;
};

// Reads a JSON array of rows, in text order: each row the object {"retriever": ...,
// "report": ...} (both required, a repeated key refused, unknown keys skipped) or the
// two-element array [retriever, report]; each report as `RAGReport::deserialize` reads it;
// only white space may follow.
Result<std::vector<LeaderboardRow>, core::json::Error> read_leaderboard_rows(std::string_view text);

// The JSON objects of a report and of a row, as `to_json` writes them.
void write_json(std::string& out, const RAGReport& report);
void write_json(std::string& out, const LeaderboardRow& row);

}  // namespace verided::vantor::rag_provenance
